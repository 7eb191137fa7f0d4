// Which peers a request may reach. A client that fetches addresses taken from pages or typed by the
// user must not become a way into this machine or its network: a guarded request connects only to
// public addresses, checked on the address actually connected to, so every DNS answer and every
// redirect hop is covered (a name that resolves to 127.0.0.1 is refused like 127.0.0.1 itself).
// A loopback-only request goes further and looks no name up at all: its hosts must be written as
// IP addresses or "localhost", so a test can never send a made-up name to the name service.
#pragma once

#include <string>
#include <string_view>

struct sockaddr;

namespace tw::net {

enum class Reach {
  any,                 // no check (venues, services named in the endpoints document)
  public_only,         // public unicast addresses only
  public_or_loopback,  // also 127.0.0.0/8 and ::1
  loopback_only,       // 127.0.0.0/8 and ::1 only, and no name lookup: tests, whose every peer is a fake here
};

// Refused unless `reach` is any: 0.0.0.0/8, 10/8, 100.64/10, 127/8 (allowed by the loopback reaches),
// 169.254/16, 172.16/12, 192.168/16, 224/4 and above; ::, ::1 (allowed by public_or_loopback),
// fc00::/7, fe80::/10, fec0::/10, ff00::/8, and IPv4-mapped (::ffff:a.b.c.d) and IPv4-compatible
// forms by their IPv4 address; NAT64 (64:ff9b::/96), 6to4 (2002::/16) and Teredo (2001::/32, its
// server and its client address) pass only when the IPv4 they carry is public; loopback_only refuses every address but 127/8 and ::1. Any family other than
// IPv4 and IPv6 is refused.
bool address_allowed(const sockaddr* address, Reach reach);

// The same rule for an address written as text ("10.0.0.1", "::1"); text that is not an IP address
// is refused.
bool address_allowed(std::string_view ip, Reach reach);

// Whether a request of `reach` may name `host` ("[::1]" or "::1" for IPv6). Only loopback_only says
// no, to every host but an IP address and "localhost" (which curl answers itself, without the name
// service), and it says so before any lookup; the address is still checked when connected.
bool host_allowed(std::string_view host, Reach reach);

// "10.0.0.1", "::1": the address part of a socket address, for error texts.
std::string address_text(const sockaddr* address);

}  // namespace tw::net
