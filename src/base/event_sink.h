// The one way the live side pushes named events with JSON payloads towards the page and remote
// clients. Start-up makes the sink; every holder keeps its own copy. Calling it never fails and
// never waits for the page.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace tw::base {

using EventSink = std::function<void(std::string_view name, const nlohmann::json& payload)>;

}  // namespace tw::base
