/*
 * Decides whether a socket address or an IP written as text may be reached by a request of a given
 * Reach, by reducing it to an IPv4 number or 16 IPv6 bytes and testing those against fixed
 * prefixes. The IPv6 check unwraps mapped, compatible, NAT64, 6to4 and Teredo forms and hands
 * their IPv4 part to the IPv4 check, so both families share one set of IPv4 rules. host_allowed is
 * a separate textual check made before any lookup, and address_text only formats addresses for
 * messages.
 */
#include "net/address_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace tw::net {

namespace {

bool v4_allowed(uint32_t a, Reach reach) {
  auto in = [a](uint32_t net, int bits) { return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits)); };
  if (in(0x7F000000, 8)) return reach == Reach::public_or_loopback || reach == Reach::loopback_only;
  if (reach == Reach::loopback_only) return false;
  return !(in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0xA9FE0000, 16) || in(0xAC100000, 12) ||
           in(0xC0A80000, 16) || in(0xE0000000, 3));  // 224/4 multicast and 240/4 reserved (broadcast too)
}

bool v6_allowed(const std::array<uint8_t, 16>& b, Reach reach) {
  bool zero10 = true;
  for (int i = 0; i < 10; ++i) zero10 = zero10 && b[i] == 0;
  // The last four bytes read big-endian: the IPv4 part of the mapped, compatible and NAT64 forms.
  const uint32_t low = (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | b[15];
  if (zero10 && b[10] == 0xFF && b[11] == 0xFF) return v4_allowed(low, reach);  // ::ffff:a.b.c.d
  if (zero10 && b[10] == 0 && b[11] == 0) {
    if (low == 1) return reach == Reach::public_or_loopback || reach == Reach::loopback_only;  // ::1
    if (low == 0) return false;                                                               // ::
    return v4_allowed(low, reach);  // ::a.b.c.d (deprecated compatible form)
  }
  if (reach == Reach::loopback_only) return false;
  // Translation and tunnel forms carry an IPv4 address that the packet ends up at (or passes), so
  // that address decides; none of them is ever loopback.
  auto v4_at = [&b](int i) {
    return (uint32_t{b[i]} << 24) | (uint32_t{b[i + 1]} << 16) | (uint32_t{b[i + 2]} << 8) | b[i + 3];
  };
  const bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B &&
                     std::all_of(b.begin() + 4, b.begin() + 12, [](uint8_t x) { return x == 0; });
  // Passing public_only rather than reach refuses a carried 127.x address even when
  // public_or_loopback was asked for.
  if (nat64) return v4_allowed(low, Reach::public_only);                            // 64:ff9b::/96
  if (b[0] == 0x20 && b[1] == 0x02) return v4_allowed(v4_at(2), Reach::public_only);  // 2002::/16 6to4
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0)                          // 2001::/32 Teredo
    return v4_allowed(v4_at(4), Reach::public_only) && v4_allowed(~low, Reach::public_only);
  if ((b[0] & 0xFE) == 0xFC) return false;                 // fc00::/7 unique local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // fe80::/10 link local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;  // fec0::/10 site local (deprecated, still routed inside)
  if (b[0] == 0xFF) return false;                           // ff00::/8 multicast
  return true;
}

}  // namespace

bool address_allowed(const sockaddr* address, Reach reach) {
  if (reach == Reach::any) return true;
  if (!address) return false;
  if (address->sa_family == AF_INET) {
    sockaddr_in v4;
    // memcpy reads sizeof(sockaddr_in) or sizeof(sockaddr_in6) bytes, so the caller's buffer must
    // be at least that large for its family; copying into a typed local avoids reading through a
    // cast pointer.
    std::memcpy(&v4, address, sizeof v4);
    return v4_allowed(ntohl(v4.sin_addr.s_addr), reach);
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    std::array<uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &v6.sin6_addr, 16);
    return v6_allowed(bytes, reach);
  }
  return false;
}

bool address_allowed(std::string_view ip, Reach reach) {
  if (reach == Reach::any) return true;
  const std::string text(ip);
  in_addr v4{};
  // Text is tried as IPv4 first, then as IPv6; a host name parses as neither and is refused.
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return v4_allowed(ntohl(v4.s_addr), reach);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::array<uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &v6, 16);
    return v6_allowed(bytes, reach);
  }
  return false;
}

bool host_allowed(std::string_view host, Reach reach) {
  if (reach != Reach::loopback_only) return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string text(host);
  // Lowercased so that LOCALHOST and Localhost match too.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (text == "localhost") return true;
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

std::string address_text(const sockaddr* address) {
  // Zero-filled and sized for the longer IPv6 form, so a null address or any other family yields
  // an empty string.
  char buffer[INET6_ADDRSTRLEN] = {};
  if (address && address->sa_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    inet_ntop(AF_INET, &v4.sin_addr, buffer, sizeof buffer);
  } else if (address && address->sa_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    inet_ntop(AF_INET6, &v6.sin6_addr, buffer, sizeof buffer);
  }
  return buffer;
}

}  // namespace tw::net
