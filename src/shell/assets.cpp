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
  if (path == "/") path = "/index.html";
  for (const Asset& a : page_assets())
    if (a.path == path) return &a;
  return nullptr;
}

namespace {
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
  for (const auto& k : kinds)
    if (path.ends_with(k.ext)) return k.mime;
  return "application/octet-stream";
}

}  // namespace tw::shell
