// The machine's network addresses as remote access sees them: the address the server binds, and
// the addresses under which a phone can open the page.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "remote/config.h"

namespace tw::remote {

// One address of one network interface, in the order the system lists them.
struct NetAddr {
  std::string iface;
  std::optional<uint32_t> ipv4;  // host byte order; empty for every other family
};
using NetIfList = std::function<std::vector<NetAddr>()>;

// getifaddrs(3); a failed listing is an empty list.
std::vector<NetAddr> system_interfaces();

std::optional<uint32_t> parse_ipv4(std::string_view text);  // dotted decimal, four parts
std::string dotted(uint32_t ip);

// 100.64.0.0/10: Tailscale's addresses, but also carrier-grade NAT space, so an address there
// counts as Tailscale only on a tunnel interface.
bool in_shared_space(uint32_t ip);
// "tailscale*" or "utun*", case-sensitive.
bool is_tunnel(std::string_view iface);
bool is_tailscale(const NetAddr& a);

inline constexpr std::string_view kNoTailscale =
    "Tailscale is not connected on this Mac (no 100.x address): start Tailscale, or untick \"Tailscale only\"";

// Where the server listens: `bind_override` when given; with tailscale_only the first Tailscale
// address (else kNoTailscale); otherwise 0.0.0.0.
tw::Result<uint32_t> bind_address(const RemoteCfg& cfg, const std::vector<NetAddr>& addrs,
                                  std::optional<uint32_t> bind_override);

// The "urls" of the status: [{"kind","label","url"}] with url "http://{ip}:{port}/#t={token}".
// Loopback, link-local and non-IPv4 addresses are left out; with tailscale_only only Tailscale
// addresses are listed. With `bind_override` (other than 0.0.0.0) only that address is listed,
// named after the interface that holds it; with 0.0.0.0 every address is, whatever tailscale_only
// says (the override binds all interfaces).
nlohmann::json url_list(const RemoteCfg& cfg, const std::vector<NetAddr>& addrs, std::optional<uint32_t> bind_override);

}  // namespace tw::remote
