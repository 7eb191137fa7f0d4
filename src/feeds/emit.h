// The one way a feed event reaches the page and the remote clients: the app event "feed" with the
// payload {"ev": the event, "kind": the feed}. The caller stores the feed row itself, before.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace tw::feeds {

class Host;

void emit_feed(Host& host, std::string_view kind, const nlohmann::json& ev);

}  // namespace tw::feeds
