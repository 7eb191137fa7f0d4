#include "remote/addresses.h"

#include <charconv>

#include "json/json.h"

namespace tw::remote {

namespace {

std::string_view kind_of(const NetAddr& a) {
  if (is_tailscale(a)) return "Tailscale / VPN";
  if (is_tunnel(a.iface)) return "VPN";
  return "Wi-Fi / LAN";
}

nlohmann::json entry(std::string_view kind, std::string_view iface, uint32_t ip, const RemoteCfg& cfg) {
  return {{"kind", kind},
          {"label", std::string(kind) + " (" + std::string(iface) + ")"},
          {"url", "http://" + dotted(ip) + ":" + std::to_string(cfg.port) + "/#t=" + cfg.token}};
}

}  // namespace

std::optional<uint32_t> parse_ipv4(std::string_view text) {
  uint32_t ip = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 3) return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + digits, value);
    if (value > 255) return std::nullopt;
    ip = (ip << 8) | value;
    text.remove_prefix(digits);
  }
  // Leftover text, such as a trailing space or a fifth part, rejects the whole string.
  if (!text.empty()) return std::nullopt;
  return ip;
}

std::string dotted(uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." + std::to_string((ip >> 8) & 255) +
         "." + std::to_string(ip & 255);
}

// The top 10 bits must be 401 (100 × 4 + 1): first octet 100, and the second octet's top two bits
// 01, which covers 100.64 to 100.127.
bool in_shared_space(uint32_t ip) { return (ip >> 22) == ((100u << 2) | 1u); }

bool is_tunnel(std::string_view iface) { return iface.starts_with("tailscale") || iface.starts_with("utun"); }

bool is_tailscale(const NetAddr& a) { return a.ipv4 && in_shared_space(*a.ipv4) && is_tunnel(a.iface); }

tw::Result<uint32_t> bind_address(const RemoteCfg& cfg, const std::vector<NetAddr>& addrs,
                                  std::optional<uint32_t> bind_override) {
  // The override wins even when it is 0 or the list is empty.
  if (bind_override) return *bind_override;
  if (!cfg.tailscale_only) return 0u;
  for (const NetAddr& a : addrs)
    if (is_tailscale(a)) return *a.ipv4;
  return tw::fail(std::string(kNoTailscale));
}

nlohmann::json url_list(const RemoteCfg& cfg, const std::vector<NetAddr>& addrs, std::optional<uint32_t> bind_override) {
  nlohmann::json out = nlohmann::json::array();
  if (!cfg.enabled) return out;
  // An override of 0 falls through to the full listing below.
  if (bind_override && *bind_override != 0) {
    std::string iface = "?";
    // If no interface holds the address, iface stays empty, so kind_of reports LAN and the label
    // reads "(?)".
    NetAddr holder{"", *bind_override};
    for (const NetAddr& a : addrs)
      if (a.ipv4 == bind_override) {
        holder = a;
        break;
      }
    if (!holder.iface.empty()) iface = holder.iface;
    out.push_back(entry(kind_of(holder), iface, *bind_override, cfg));
    return out;
  }
  for (const NetAddr& a : addrs) {
    if (!a.ipv4) continue;
    const uint32_t ip = *a.ipv4;
    if ((ip >> 24) == 127 || (ip >> 16) == ((169u << 8) | 254u)) continue;
    // A bind override of 0.0.0.0 listens everywhere, so every address is listed, Tailscale only or not.
    if (cfg.tailscale_only && !bind_override && !is_tailscale(a)) continue;
    out.push_back(entry(kind_of(a), a.iface, ip, cfg));
  }
  return out;
}

}  // namespace tw::remote
