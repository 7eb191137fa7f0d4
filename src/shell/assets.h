// Files compiled into the program: the page (built by esbuild into web/dist) and the browser
// shell's own page bridge.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw::shell {

struct Asset {
  std::string_view path;  // "/index.html", "/main.js", ...
  const unsigned char* data;
  size_t size;

  std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

std::span<const Asset> page_assets();
// The page file at `path` ("/" means "/index.html"), or null.
const Asset* find_page_asset(std::string_view path);

// The page interface script of a shell: the part both shells share (bridge_core.js) followed by the
// shell's own `transport` part, in one function scope.
std::string bridge_script(std::string_view transport);
// The browser shell's page interface script.
std::string_view browser_bridge_script();

// Content type by file extension; application/octet-stream when unknown.
std::string_view mime_type(std::string_view path);

// Decodes %XX escapes; nothing when an escape is malformed. "+" stays "+" (paths, not forms).
std::optional<std::string> percent_decode(std::string_view text);

// The page file a request path names, with its content type.
struct ResolvedAsset {
  const Asset* asset;
  std::string_view mime;
};
// The path is percent-decoded (a malformed escape finds nothing), a trailing "/" and one leading
// "/" are dropped, and the empty path means index.html. A path that is not a page file of its own
// is tried as "{path}.html", then "{path}/index.html", and finally answered with index.html, so an
// address the page routes itself still loads the page.
std::optional<ResolvedAsset> resolve_asset(std::string_view path);

}  // namespace tw::shell
