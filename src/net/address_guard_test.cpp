/*
 * Checks the address and host filters against tables of literal inputs. The first test runs each
 * address through all four Reach levels: public_only and public_or_loopback should follow the two
 * flags, loopback_only should admit exactly the rows that pass only with loopback, and any should
 * admit everything. The second test checks which host strings a loopback_only request admits
 * without resolving a name, and that every other level admits them all.
 */
#include "net/address_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::net {
namespace {

TEST(AddressGuard, OnlyPublicUnicastAddressesPass) {
  // No row has public_only true and with_loopback false: every address that passes public_only is
  // also expected to pass public_or_loopback.
  struct Case {
    std::string ip;
    bool public_only;
    bool with_loopback;
  };
  const std::vector<Case> cases = {
      {"93.184.216.34", true, true},     {"8.8.8.8", true, true},
      {"2606:4700::1111", true, true},   {"100.63.255.255", true, true},
      {"100.128.0.1", true, true},       {"172.15.255.255", true, true},
      {"172.32.0.1", true, true},        {"223.255.255.255", true, true},
      {"127.0.0.1", false, true},        {"127.8.9.10", false, true},
      {"::1", false, true},              {"::ffff:127.0.0.1", false, true},
      {"0.0.0.0", false, false},         {"0.1.2.3", false, false},
      {"10.0.0.1", false, false},        {"100.64.0.1", false, false},
      {"100.127.255.255", false, false}, {"169.254.169.254", false, false},
      {"172.16.0.1", false, false},      {"172.31.255.255", false, false},
      {"192.168.1.1", false, false},     {"224.0.0.1", false, false},
      {"239.255.255.250", false, false}, {"255.255.255.255", false, false},
      {"::", false, false},              {"fc00::1", false, false},
      {"fd12:3456::1", false, false},    {"fe80::1", false, false},
      {"febf::1", false, false},         {"ff02::1", false, false},
      {"::ffff:10.0.0.1", false, false}, {"::ffff:169.254.169.254", false, false},
      {"::10.0.0.1", false, false},      {"::ffff:8.8.8.8", true, true},
      {"localhost", false, false},       {"", false, false},
      // Forms that carry an IPv4 address inside: that address decides, and none counts as loopback.
      {"64:ff9b::10.0.0.1", false, false},   {"64:ff9b::7f00:1", false, false},
      {"64:ff9b::c0a8:101", false, false},   {"64:ff9b::8.8.8.8", true, true},
      {"2002:0a00:0001::1", false, false},
      {"2002:a9fe:a9fe::1", false, false},   {"2002:7f00:1::1", false, false},
      {"2002:0808:0808::1", true, true},
      // Teredo: server 65.54.227.120, client 10.0.0.1 (stored inverted) / 8.8.8.8; server 192.168.0.1.
      {"2001:0:4136:e378:8000:63bf:f5ff:fffe", false, false},
      {"2001:0:4136:e378:8000:63bf:f7f7:f7f7", true, true},
      {"2001:0:c0a8:1:8000:63bf:f7f7:f7f7", false, false},
      {"fec0::1", false, false},             {"feff::1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(address_allowed(c.ip, Reach::public_only), c.public_only) << c.ip;
    EXPECT_EQ(address_allowed(c.ip, Reach::public_or_loopback), c.with_loopback) << c.ip;
    EXPECT_EQ(address_allowed(c.ip, Reach::loopback_only), c.with_loopback && !c.public_only) << c.ip;
    // Reach::any is expected to admit every row, including "localhost", which no other level
    // admits as an address.
    EXPECT_TRUE(address_allowed(c.ip, Reach::any)) << c.ip;
  }
}

TEST(AddressGuard, ALoopbackOnlyRequestLooksNoNameUp) {
  struct Case {
    std::string host;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true}, {"[::1]", true},        {"::1", true},          {"localhost", true},
      {"LocalHost", true}, {"8.8.8.8", true},      {"docs.0.1", false},    {"foo.localhost", false},
      {"example.com", false}, {"127.1", false},    {"localhost.", false},  {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_allowed(c.host, Reach::loopback_only), c.allowed) << c.host;
    // Every other level is expected to admit each host, so the refusals above come from
    // loopback_only alone.
    for (Reach other : {Reach::any, Reach::public_only, Reach::public_or_loopback})
      EXPECT_TRUE(host_allowed(c.host, other)) << c.host;
  }
}

}  // namespace
}  // namespace tw::net
