/*
 * Looks up the files compiled into the program and turns request paths into one of them with its
 * content type. Page lookups scan the generated page table linearly. The browser bridge script is
 * assembled from two shell-table entries and built only once. resolve_asset decodes the path, then
 * falls back through several candidate names and finally to index.html.
 */
#include "shell/assets.h"

namespace tw::shell {

namespace generated {
extern const Asset kPageAssets[];
extern const size_t kPageAssetsCount;
extern const Asset kShellAssets[];
extern const size_t kShellAssetsCount;
}  // namespace generated

std::span<const Asset> page_assets() { return {generated::kPageAssets, generated::kPageAssetsCount}; }

const Asset* find_page_asset(std::string_view path) {
  // Only the exact "/" is mapped; a path such as "/sub/" is looked up as it stands.
  if (path == "/") path = "/index.html";
  for (const Asset& a : page_assets())
    if (a.path == path) return &a;
  return nullptr;
}

namespace {
// Returns an empty view when the path is not in the table, so a missing file adds nothing to the
// script.
std::string_view shell_asset(std::string_view path) {
  for (size_t i = 0; i < generated::kShellAssetsCount; ++i)
    if (generated::kShellAssets[i].path == path) return generated::kShellAssets[i].text();
  return {};
}
}  // namespace

std::string bridge_script(std::string_view transport) {
  std::string script = "(() => {\n'use strict';\n";
  script += shell_asset("/bridge_core.js");
  script += "\n";
  script += transport;
  script += "\n})();\n";
  return script;
}

std::string_view browser_bridge_script() {
  // Built on the first call and kept for the program's life, so the returned view stays valid; the
  // static's initialization runs once even when the first calls are concurrent.
  static const std::string script = bridge_script(shell_asset("/browser/bridge.js"));
  return script;
}

std::string_view mime_type(std::string_view path) {
  struct Kind {
    std::string_view ext, mime;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
      {".map", "application/json"},          {".webmanifest", "application/manifest+json"},
      {".png", "image/png"},                 {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},              {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // The first matching suffix wins; "app.js.map" ends with ".map", not ".js", so it gets
  // application/json.
  for (const auto& k : kinds)
    if (path.ends_with(k.ext)) return k.mime;
  return "application/octet-stream";
}

std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape needs two more characters: for "%4" (size 2), i + 2 = 2 is not inside the text, so
    // decoding fails, while "%41" (size 3) goes on.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example "%2F" gives 2 * 16 + 15 = 47, which is '/'.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::optional<ResolvedAsset> resolve_asset(std::string_view path) {
  auto decoded = percent_decode(path);
  if (!decoded) return std::nullopt;
  std::string_view p = *decoded;
  if (p.ends_with('/')) p.remove_suffix(1);
  if (p.starts_with('/')) p.remove_prefix(1);
  const std::string name = p.empty() ? std::string("index.html") : std::string(p);
  // Example: "/settings/" becomes "settings" and tries "/settings", "/settings.html",
  // "/settings/index.html" and then "/index.html"; nothing is found only when index.html itself is
  // absent.
  for (const std::string& candidate : {name, name + ".html", name + "/index.html", std::string("index.html")}) {
    if (const Asset* a = find_page_asset("/" + candidate)) return ResolvedAsset{a, mime_type(a->path)};
  }
  return std::nullopt;
}

}  // namespace tw::shell
