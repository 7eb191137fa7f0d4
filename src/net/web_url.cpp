/*
 * Turns text into one normalized absolute http or https address, optionally resolved against a
 * base. prepared() applies the browser's pre-steps and percent-encodes bytes Boost.URL would
 * refuse in a path or query. parsed() rejects other schemes and splits the result into Parts
 * through Boost.URL. resolved() merges a reference with a base by RFC 3986 and removes dot
 * segments. written() then lower-cases the host, drops the default port and assembles the string;
 * nothing keeps state between calls.
 */
#include "net/web_url.h"

#include <boost/url/parse.hpp>

#include <cctype>

namespace tw::net {

namespace {

bool is_scheme_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

// The scheme of `text`, lower-cased; empty for a relative reference.
std::string scheme_of(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return {};
  size_t i = 1;
  while (i < text.size() && is_scheme_char(text[i])) ++i;
  if (i >= text.size() || text[i] != ':') return {};
  std::string scheme(text.substr(0, i));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

void percent(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // High nibble first, then low: byte 0x7F becomes "%7F".
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// The browser's pre-steps, and the encoding of the bytes Boost.URL would refuse in a path or query.
std::string prepared(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string raw;
  raw.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') raw += c;
  // The fragment goes before anything else, so a '?' or '\' after '#' never counts.
  if (auto hash = raw.find('#'); hash != std::string::npos) raw.resize(hash);
  const size_t query = raw.find('?');
  // Backslashes become slashes only before the query; one inside the query is percent-encoded
  // below instead.
  for (size_t i = 0; i < raw.size() && i < query; ++i)
    if (raw[i] == '\\') raw[i] = '/';

  // The authority (after "scheme://" or a leading "//") is left to the parser: a space there is an
  // error, and brackets belong to IPv6 hosts.
  const std::string scheme = scheme_of(raw);
  size_t path_start = scheme.size() + (scheme.empty() ? 0 : 1);
  if (raw.compare(path_start, 2, "//") == 0) {
    path_start = raw.find_first_of("/?", path_start + 2);
    if (path_start == std::string::npos) path_start = raw.size();
  }
  std::string out = raw.substr(0, path_start);
  for (size_t i = path_start; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    // Strictly after '?', so the '?' itself is copied unencoded.
    const bool in_query = query != std::string::npos && i > query;
    const bool refused = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}' ||
                         c == '|' || c == '^' || c == '[' || c == ']' || c == '\\' || (in_query && c == '\'');
    if (refused) {
      percent(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct Parts {
  std::string scheme;  // lower-cased; empty for a relative reference
  bool has_authority = false;
  std::string authority;
  std::string path;
  bool has_query = false;
  std::string query;
};

std::optional<Parts> parsed(std::string_view text) {
  const std::string ready = prepared(text);
  Parts p;
  p.scheme = scheme_of(ready);
  // Other schemes are refused here, but a relative reference with no scheme passes.
  if (!p.scheme.empty() && p.scheme != "http" && p.scheme != "https") return std::nullopt;
  auto ref = boost::urls::parse_uri_reference(ready);
  if (!ref) return std::nullopt;
  p.has_authority = ref->has_authority();
  p.authority = std::string(ref->encoded_authority());
  p.path = std::string(ref->encoded_path());
  p.has_query = ref->has_query();
  p.query = std::string(ref->encoded_query());
  return p;
}

// Dot segments removed the way of RFC 3986: "." dropped, ".." takes the segment before it, never
// above the root.
std::string without_dots(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // ".." removes the last segment of out with its slash: "/a/b/../c" leaves out "/a" and in
      // "/c", giving "/a/c"; with no slash left out empties, so it never climbs above the root.
      if (auto slash = out.rfind('/'); slash != std::string::npos) {
        out.resize(slash);
      } else {
        out.clear();
      }
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Copies one whole segment, including its leading slash if it has one.
      const size_t next = in.find('/', in.front() == '/' ? 1 : 0);
      const size_t take = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, take));
      in.remove_prefix(take);
    }
  }
  return out;
}

// The authority with its host lower-cased and the scheme's default port dropped; none without a host.
std::optional<std::string> authority_of(const std::string& scheme, std::string_view authority) {
  std::string user;
  // The last '@' splits off the user info, which is kept as written.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    user = std::string(authority.substr(0, at + 1));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  const size_t close = authority.rfind(']');
  // A colon counts as the port separator only after any ']', so "[::1]:8080" gives host "[::1]"
  // and port "8080", while "[::1]" has no port.
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  std::string out = user;
  for (char c : host) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // An empty port, as in "h:", counts as default, so the lone colon is dropped.
  const bool default_port = port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  if (!default_port) {
    out += ':';
    out += port;
  }
  return out;
}

std::optional<std::string> written(const Parts& t) {
  if (t.scheme != "http" && t.scheme != "https") return std::nullopt;
  auto authority = authority_of(t.scheme, t.authority);
  if (!t.has_authority || !authority) return std::nullopt;
  // An empty path is written as "/".
  std::string out = t.scheme + "://" + *authority + (t.path.empty() ? std::string("/") : t.path);
  if (t.has_query) out += "?" + t.query;
  return out;
}

// The target of `r` against the absolute `b` (RFC 3986 section 5.2.2).
Parts resolved(const Parts& b, const Parts& r) {
  Parts t;
  // A reference with its own scheme replaces the base entirely.
  if (!r.scheme.empty()) {
    t = r;
    t.path = without_dots(r.path);
    return t;
  }
  t.scheme = b.scheme;
  if (r.has_authority) {
    t.has_authority = true;
    t.authority = r.authority;
    t.path = without_dots(r.path);
    t.has_query = r.has_query;
    t.query = r.query;
    return t;
  }
  t.has_authority = b.has_authority;
  t.authority = b.authority;
  // An empty reference path keeps the base path and takes the base query unless the reference has
  // one: "?q" against "/a?x" gives "/a?q".
  if (r.path.empty()) {
    t.path = b.path;
    t.has_query = r.has_query || b.has_query;
    t.query = r.has_query ? r.query : b.query;
    return t;
  }
  if (r.path.front() == '/') {
    t.path = without_dots(r.path);
  } else if (b.has_authority && b.path.empty()) {
    t.path = without_dots("/" + r.path);
  } else {
    // The base path up to its last slash is kept: "c" against "/a/b" gives "/a/c".
    const size_t slash = b.path.rfind('/');
    t.path = without_dots((slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) + r.path);
  }
  t.has_query = r.has_query;
  t.query = r.query;
  return t;
}

}  // namespace

std::optional<std::string> web_url(std::string_view text) {
  auto u = parsed(text);
  // A relative reference alone has no base and is refused.
  if (!u || u->scheme.empty()) return std::nullopt;
  // Resolving the address against itself changes only its path, which loses its dot segments.
  return written(resolved(*u, *u));
}

std::optional<std::string> web_url(std::string_view ref, std::string_view base) {
  auto b = parsed(base);
  // The base must be a full web address before the reference is parsed at all.
  if (!b || b->scheme.empty() || !written(*b)) return std::nullopt;
  auto r = parsed(ref);
  if (!r) return std::nullopt;
  return written(resolved(*b, *r));
}

}  // namespace tw::net
