// The page a phone loads: every request to the remote-access server except /ws is answered from
// the page files compiled into the program.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets.h"

namespace tw::remote {

using AssetLookup = std::function<std::optional<shell::ResolvedAsset>(std::string_view path)>;

struct PageAnswer {
  int status = 200;
  std::vector<std::pair<std::string_view, std::string>> headers;  // in sending order
  std::string_view body;  // the asset's bytes, which live as long as the program
};

// Content type by the text after the last "." (the whole path when it has none), compared
// exactly: js mjs css png svg ico html json woff2 webmanifest; anything else
// "application/octet-stream".
std::string_view mime_of(std::string_view path);

// The served page's content-security policy, with the one outside host that coin icons come from.
std::string page_policy(std::string_view icon_host);

// GET or HEAD of `target` (path and query). The leading slashes are dropped ("" is index.html); a
// ".." segment, a backslash or a NUL byte, before or after percent-decoding, or a malformed escape
// answers 400 with no body; a path no page file answers (after the lookup's own fallbacks) 404
// "not found". Only 200 carries the cache and security headers.
PageAnswer static_route(std::string_view target, const AssetLookup& assets, const std::string& policy);

}  // namespace tw::remote
