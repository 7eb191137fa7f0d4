/*
 * Decides whether a WebSocket upgrade may go on from its Host and Origin headers. The Host's name
 * must be an IP literal, "localhost" or this machine's name, and an Origin, when sent, must be
 * http or https followed by that same Host header. Every comparison is made on lower-cased copies.
 */
#include "remote/origin.h"

#include <unistd.h>

#include <cctype>

#include "remote/addresses.h"
#include "remote/refusals.h"

namespace tw::remote {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ipv6_literal(std::string_view host) {
  // Only the bracketed form made of hex digits, colons and dots counts; anything else inside the
  // brackets, a '%' for one, rejects it.
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  for (char c : host.substr(1, host.size() - 2))
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
  return true;
}

}  // namespace

std::string host_name(std::string_view header) {
  if (header.starts_with('[')) {
    const size_t close = header.find(']');
    // With no closing bracket the whole header is kept; otherwise everything after ']', the port,
    // is dropped.
    return lower(close == std::string_view::npos ? header : header.substr(0, close + 1));
  }
  // rfind cuts at the last colon only, so "box:8787" gives "box".
  const size_t colon = header.rfind(':');
  return lower(colon == std::string_view::npos ? header : header.substr(0, colon));
}

std::optional<std::string> refuse_origin(std::string_view host_header, std::optional<std::string_view> origin,
                                         std::string_view machine) {
  const std::string host = host_name(host_header);
  const bool known = parse_ipv4(host) || ipv6_literal(host) || host == "localhost" ||
                     (!machine.empty() && host == lower(machine));
  if (!known) return "host " + excerpt(host_header) + " is not this machine";
  if (origin) {
    const std::string o = lower(*origin);
    const std::string h = lower(host_header);
    if (o != "http://" + h && o != "https://" + h) return "origin " + excerpt(*origin) + " is not this server";
  }
  return std::nullopt;
}

std::string machine_name() {
  // Zeroed and given one byte less, so the name stays terminated even when gethostname truncates
  // it.
  char name[256] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return {};
  return lower(name);
}

}  // namespace tw::remote
