/*
 * Answers page requests from the files compiled into the program. static_route trims the target to
 * a file name and checks it with unsafe_path twice, once raw and once percent-decoded. It then
 * asks the caller's lookup for the file, picks the content type with mime_of and sends back the
 * policy text that page_policy built. A found answer's body points at the asset's own bytes rather
 * than at a copy.
 */
#include "remote/static_route.h"

namespace tw::remote {

namespace {

// Splits on '/' and rejects only a segment that is exactly "..". For example, "a/../b" fails at
// its second segment, while "...", the empty segment from "//" and a trailing slash all pass.
bool unsafe_path(std::string_view path) {
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return true;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

std::string_view mime_of(std::string_view path) {
  const size_t dot = path.rfind('.');
  // With no dot, the whole path is the extension, so "js" maps to text/javascript. The text after
  // the last dot is taken even across a slash, so "v.1/app" yields "1/app" and falls to the
  // default.
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Kind {
    std::string_view ext, mime;
  };
  static constexpr Kind kinds[] = {
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"html", "text/html; charset=utf-8"},
      {"json", "application/json"},
      {"woff2", "font/woff2"},
      {"webmanifest", "application/manifest+json"},
  };
  for (const Kind& k : kinds)
    if (k.ext == ext) return k.mime;
  return "application/octet-stream";
}

std::string page_policy(std::string_view icon_host) {
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https://" +
         std::string(icon_host) +
         "; font-src 'self' data:; connect-src 'self' ws: wss:; manifest-src 'self'; object-src 'none'; "
         "base-uri 'self'; form-action 'none'; frame-ancestors 'none'";
}

PageAnswer static_route(std::string_view target, const AssetLookup& assets, const std::string& policy) {
  PageAnswer answer;
  // With no query, find returns npos and the whole target is kept.
  std::string_view path = target.substr(0, target.find('?'));
  while (path.starts_with('/')) path.remove_prefix(1);
  const std::string_view name = path.empty() ? std::string_view("index.html") : path;
  // A percent-escaped ".." passes the raw check, so the decoded path is checked again.
  const auto decoded = shell::percent_decode(name);
  // A rejected answer keeps its default empty headers and body.
  if (unsafe_path(name) || !decoded || unsafe_path(*decoded)) {
    answer.status = 400;
    return answer;
  }
  // The lookup gets the raw name, not the decoded one. An empty lookup function counts as not
  // found.
  const auto found = assets ? assets(name) : std::nullopt;
  if (!found) {
    answer.status = 404;
    answer.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    answer.body = "not found";
    return answer;
  }
  std::string_view mime = mime_of(name);
  // The path's own extension wins, and only an unknown one takes the resolver's type. So
  // "settings" served as the page gets text/html, while "x.js" served as the page stays
  // text/javascript.
  if (mime == "application/octet-stream") mime = found->mime;
  // Only the exact name "index.html" is fresh, so "INDEX.HTML" gets the hour-long cache.
  const bool fresh = name == "index.html" || name.ends_with("manifest.webmanifest");
  answer.headers = {
      {"Content-Type", std::string(mime)},
      {"Cache-Control", fresh ? "no-cache" : "public, max-age=3600"},
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", policy},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
  };
  answer.body = found->asset->text();
  return answer;
}

}  // namespace tw::remote
