/*
 * Checks static_route and its helpers against a three-file table. A local lookup copies the
 * shell's fallbacks, so status, body and headers can be traced from the path alone. The tests
 * cover the exact extension table of mime_of and the exact policy text. They also run a table of
 * targets through static_route, covering leading slashes, queries, "..", backslash, NUL and bad
 * escapes, and check the 404 answer when the lookup finds nothing.
 */
#include "remote/static_route.h"

#include <gtest/gtest.h>

using namespace tw::remote;
using tw::shell::Asset;
using tw::shell::ResolvedAsset;

namespace {

const unsigned char kIndex[] = "<!doctype html><title>page</title>";
const unsigned char kStyle[] = "body{}";
const unsigned char kManifest[] = "{}";
// Subtracting one from each sizeof drops the literal's terminating NUL, so bodies compare equal to
// plain strings.
const Asset kAssets[] = {
    {"/index.html", kIndex, sizeof(kIndex) - 1},
    {"/style.css", kStyle, sizeof(kStyle) - 1},
    {"/manifest.webmanifest", kManifest, sizeof(kManifest) - 1},
};

// The shell's fallbacks over a small table: the path, "{path}.html", "{path}/index.html", the page.
std::optional<ResolvedAsset> lookup(std::string_view path) {
  auto decoded = tw::shell::percent_decode(path);
  if (!decoded) return std::nullopt;
  std::string p = *decoded;
  if (p.empty()) p = "index.html";
  // For "settings" the candidates are "settings", "settings.html", "settings/index.html" and
  // "index.html". Only the last is in the table, so the page is returned.
  for (const std::string& c : {p, p + ".html", p + "/index.html", std::string("index.html")})
    for (const Asset& a : kAssets)
      if (a.path == "/" + c) return ResolvedAsset{&a, c == "index.html" || c == p + ".html" ? "text/html; charset=utf-8" : "x-resolver/guess"};
  return std::nullopt;
}

const std::string kPolicy = page_policy("icons.example");

// The "(none)" marker equals no expected value, so a header that is missing fails the comparison
// instead of matching.
std::string header(const PageAnswer& a, std::string_view name) {
  for (const auto& [k, v] : a.headers)
    if (k == name) return v;
  return "(none)";
}

}  // namespace

TEST(StaticRoute, MimeByExactExtension) {
  struct Case {
    const char* path;
    const char* mime;
  };
  for (const Case& c : {Case{"a.js", "text/javascript"}, Case{"a.mjs", "text/javascript"}, Case{"x/y.css", "text/css"},
                        Case{"i.png", "image/png"}, Case{"i.svg", "image/svg+xml"}, Case{"f.ico", "image/x-icon"},
                        Case{"index.html", "text/html; charset=utf-8"}, Case{"d.json", "application/json"},
                        Case{"f.woff2", "font/woff2"}, Case{"manifest.webmanifest", "application/manifest+json"},
                        Case{"INDEX.HTML", "application/octet-stream"}, Case{"js", "text/javascript"},
                        Case{"settings", "application/octet-stream"}, Case{"a.map", "application/octet-stream"}})
    EXPECT_EQ(mime_of(c.path), c.mime) << c.path;
}

TEST(StaticRoute, PolicyHasElevenDirectivesInOrder) {
  EXPECT_EQ(kPolicy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: "
            "https://icons.example; font-src 'self' data:; connect-src 'self' ws: wss:; manifest-src 'self'; "
            "object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'");
}

TEST(StaticRoute, PathTable) {
  struct Case {
    const char* target;
    int status;
    const char* body;
    const char* type;
    const char* cache;
  };
  // The page bytes are viewed as chars so the body can be compared with a plain string.
  const char* page = reinterpret_cast<const char*>(kIndex);
  const char* html = "text/html; charset=utf-8";
  const char* fresh = "no-cache";
  const char* cached = "public, max-age=3600";
  // "/..." passes because "..." is not a ".." segment. Its extension after the last dot is empty,
  // which maps to octet-stream, so the resolver's html type is used. "INDEX.HTML" misses the table
  // by case and falls back to the page.
  const Case cases[] = {
      {"/", 200, page, html, fresh},
      {"/?x=1", 200, page, html, fresh},
      {"/index.html", 200, page, html, fresh},
      {"//style.css", 200, "body{}", "text/css", cached},
      {"/style.css?v=2", 200, "body{}", "text/css", cached},
      {"/manifest.webmanifest", 200, "{}", "application/manifest+json", fresh},
      {"/INDEX.HTML", 200, page, html, cached},        // not in the table: the resolver's type
      {"/settings", 200, page, html, cached},
      {"/x.js", 200, page, "text/javascript", cached},  // decided by the path asked for
      {"/assets/../index.html", 400, "", nullptr, nullptr},
      {"/..", 400, "", nullptr, nullptr},
      {"/a\\b.png", 400, "", nullptr, nullptr},
      {"/%2e%2e/index.html", 400, "", nullptr, nullptr},  // decoded, it is a ".." segment
      {"/a/%2E%2e", 400, "", nullptr, nullptr},
      {"/a%5Cb", 400, "", nullptr, nullptr},
      {"/a%00.js", 400, "", nullptr, nullptr},
      {"/bad%zz", 400, "", nullptr, nullptr},
      {"/...", 200, page, "text/html; charset=utf-8", cached},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const PageAnswer a = static_route(c.target, lookup, kPolicy);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    // Error answers must carry no headers, so the null type and cache of those cases are never
    // read.
    if (c.status != 200) {
      EXPECT_TRUE(a.headers.empty());
      continue;
    }
    // Besides their values, the six headers are checked for their exact sending order.
    ASSERT_EQ(a.headers.size(), 6u);
    const char* names[] = {"Content-Type", "Cache-Control", "X-Content-Type-Options", "Content-Security-Policy",
                           "X-Frame-Options", "Referrer-Policy"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(a.headers[i].first, names[i]);
    EXPECT_EQ(header(a, "Content-Type"), c.type);
    EXPECT_EQ(header(a, "Cache-Control"), c.cache);
    EXPECT_EQ(header(a, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(a, "Content-Security-Policy"), kPolicy);
    EXPECT_EQ(header(a, "X-Frame-Options"), "DENY");
    EXPECT_EQ(header(a, "Referrer-Policy"), "no-referrer");
  }
}

TEST(StaticRoute, NothingFoundIsNotFound) {
  // A lookup that always returns an empty optional forces the 404 path for any safe target.
  const PageAnswer a = static_route("/x", [](std::string_view) { return std::optional<ResolvedAsset>(); }, kPolicy);
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "not found");
  ASSERT_EQ(a.headers.size(), 1u);
  EXPECT_EQ(a.headers[0].second, "text/plain; charset=utf-8");
}
