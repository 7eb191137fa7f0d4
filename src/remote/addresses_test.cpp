/*
 * Exercises address parsing, the Tailscale test, the choice of bind address and URL listing on
 * hand-built interface lists, whose order is the order expected in the output. v4 and v6 build
 * NetAddr values, enabled builds a config with token "code" on port 8787, and entry builds the
 * expected JSON object. The last test reads the real system listing and only requires loopback in
 * it.
 */
#include "remote/addresses.h"

#include <gtest/gtest.h>

#include "json/json.h"

using namespace tw::remote;
using nlohmann::json;

namespace {

NetAddr v4(const char* iface, const char* ip) { return {iface, parse_ipv4(ip)}; }
NetAddr v6(const char* iface) { return {iface, std::nullopt}; }

// Aggregate order follows RemoteCfg: token, enabled, port, tailscale_only.
RemoteCfg enabled(bool tailscale_only = false) { return {"code", true, 8787, tailscale_only}; }

json entry(const char* kind, const char* iface, const char* ip) {
  return {{"kind", kind},
          {"label", std::string(kind) + " (" + iface + ")"},
          {"url", std::string("http://") + ip + ":8787/#t=code"}};
}

}  // namespace

TEST(Addresses, Ipv4Text) {
  EXPECT_EQ(parse_ipv4("100.127.255.255"), (100u << 24) | (127u << 16) | 0xffffu);
  // One failure per rule: empty, too few or too many parts, an octet over 255, trailing text,
  // letters, an empty part, four digits.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "a.b.c.d", "1..2.3", "1.2.3.0004"})
    EXPECT_EQ(parse_ipv4(bad), std::nullopt) << bad;
  EXPECT_EQ(dotted(*parse_ipv4("10.0.0.255")), "10.0.0.255");
}

TEST(Addresses, SharedSpaceIsTailscaleOnlyOnATunnel) {
  EXPECT_TRUE(in_shared_space(*parse_ipv4("100.64.0.0")));
  EXPECT_TRUE(in_shared_space(*parse_ipv4("100.127.255.255")));
  EXPECT_FALSE(in_shared_space(*parse_ipv4("100.128.0.1")));
  EXPECT_FALSE(in_shared_space(*parse_ipv4("100.63.255.255")));
  EXPECT_TRUE(is_tailscale(v4("tailscale0", "100.100.1.2")));
  EXPECT_TRUE(is_tailscale(v4("utun3", "100.64.1.1")));
  EXPECT_FALSE(is_tailscale(v4("eth0", "100.64.1.1")));  // carrier-grade NAT on the LAN side
  // The tunnel prefixes are case-sensitive, so "Tailscale" fails.
  EXPECT_FALSE(is_tailscale(v4("Tailscale", "100.64.1.1")));
}

TEST(Addresses, StatusUrls) {
  const std::vector<NetAddr> addrs = {v4("lo", "127.0.0.1"),       v4("eth0", "192.168.1.20"),
                                      v6("eth0"),                  v4("eth0", "169.254.3.4"),
                                      v4("eth0", "100.64.1.1"),    v4("utun4", "100.127.255.255"),
                                      v4("utun4", "100.128.0.1"),  v4("tailscale0", "100.100.5.6"),
                                      v4("wlan0", "10.0.0.7")};
  EXPECT_EQ(url_list(enabled(), addrs, std::nullopt),
            json::array({entry("Wi-Fi / LAN", "eth0", "192.168.1.20"), entry("Wi-Fi / LAN", "eth0", "100.64.1.1"),
                         entry("Tailscale / VPN", "utun4", "100.127.255.255"), entry("VPN", "utun4", "100.128.0.1"),
                         entry("Tailscale / VPN", "tailscale0", "100.100.5.6"),
                         entry("Wi-Fi / LAN", "wlan0", "10.0.0.7")}));
  // Only the two addresses that pass is_tailscale remain.
  EXPECT_EQ(url_list(enabled(true), addrs, std::nullopt),
            json::array({entry("Tailscale / VPN", "utun4", "100.127.255.255"),
                         entry("Tailscale / VPN", "tailscale0", "100.100.5.6")}));
  RemoteCfg off = enabled();
  off.enabled = false;
  EXPECT_EQ(url_list(off, addrs, std::nullopt), json::array());
  // When every address is filtered out, the result is an empty array, not an error.
  EXPECT_EQ(url_list(enabled(), {v4("lo", "127.0.0.1"), v4("en0", "169.254.9.9"), v6("en0")}, std::nullopt),
            json::array());
}

TEST(Addresses, ABindOverrideIsListedAlone) {
  const std::vector<NetAddr> addrs = {v4("lo", "127.0.0.1"), v4("eth0", "192.168.1.20")};
  // The override is listed even though it is loopback and tailscale_only is set; lo holds it, so
  // lo names it.
  EXPECT_EQ(url_list(enabled(true), addrs, parse_ipv4("127.0.0.1")),
            json::array({entry("Wi-Fi / LAN", "lo", "127.0.0.1")}));
  EXPECT_EQ(url_list(enabled(), addrs, parse_ipv4("0.0.0.0")),
            json::array({entry("Wi-Fi / LAN", "eth0", "192.168.1.20")}));
  // An override of every interface listens on the LAN too: listed as it is, "Tailscale only" or not.
  const std::vector<NetAddr> with_tailscale = {v4("eth0", "192.168.1.20"), v4("tailscale0", "100.101.0.1")};
  EXPECT_EQ(url_list(enabled(true), with_tailscale, parse_ipv4("0.0.0.0")),
            json::array({entry("Wi-Fi / LAN", "eth0", "192.168.1.20"), entry("Tailscale / VPN", "tailscale0", "100.101.0.1")}));
}

TEST(Addresses, BindAddress) {
  const std::vector<NetAddr> two = {v4("eth0", "100.64.1.1"), v4("tailscale0", "100.101.0.1"),
                                    v4("utun2", "100.102.0.1")};
  EXPECT_EQ(bind_address(enabled(), two, std::nullopt), 0u);
  EXPECT_EQ(bind_address(enabled(true), two, std::nullopt), *parse_ipv4("100.101.0.1"));
  // The only shared-space address is on eth0, which is not a tunnel, so kNoTailscale is returned.
  EXPECT_EQ(bind_address(enabled(true), {v4("eth0", "100.64.1.1")}, std::nullopt),
            tw::fail(std::string(kNoTailscale)));
  EXPECT_EQ(bind_address(enabled(true), {}, parse_ipv4("127.0.0.1")), *parse_ipv4("127.0.0.1"));
  // The message ends with the hint to untick the option.
  EXPECT_EQ(kNoTailscale.substr(kNoTailscale.size() - 23), "untick \"Tailscale only\"");
}

TEST(Addresses, TheSystemListingHasLoopback) {
  bool lo = false;
  for (const auto& a : system_interfaces()) lo = lo || a.ipv4 == parse_ipv4("127.0.0.1");
  EXPECT_TRUE(lo);
}
