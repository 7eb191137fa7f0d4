// Which peers a request may reach. A client that fetches addresses taken from pages or typed by the
// user must not become a way into this machine or its network: a guarded request connects only to
// public addresses, checked on the address actually connected to, so every DNS answer and every
// redirect hop is covered (a name that resolves to 127.0.0.1 is refused like 127.0.0.1 itself).
#pragma once

#include <string>
#include <string_view>

struct sockaddr;

namespace tw::net {

enum class Reach {
  any,                 // no check (venues, services named in the endpoints document)
  public_only,         // public unicast addresses only
  public_or_loopback,  // also 127.0.0.0/8 and ::1: tests whose fake sites sit on loopback
};

// Refused unless `reach` is any: 0.0.0.0/8, 10/8, 100.64/10, 127/8 (allowed by public_or_loopback),
// 169.254/16, 172.16/12, 192.168/16, 224/4 and above; ::, ::1 (allowed by public_or_loopback),
// fc00::/7, fe80::/10, ff00::/8, and IPv4-mapped (::ffff:a.b.c.d) and IPv4-compatible forms by
// their IPv4 address. Any family other than IPv4 and IPv6 is refused.
bool address_allowed(const sockaddr* address, Reach reach);

// The same rule for an address written as text ("10.0.0.1", "::1"); text that is not an IP address
// is refused.
bool address_allowed(std::string_view ip, Reach reach);

// "10.0.0.1", "::1": the address part of a socket address, for error texts.
std::string address_text(const sockaddr* address);

}  // namespace tw::net
