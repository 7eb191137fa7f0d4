// The one way the live side pushes named events with JSON payloads towards the page and remote
// clients. Start-up makes the sink; every holder keeps its own copy. Calling it never fails and
// never waits for the page.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tw::base {

using EventSink = std::function<void(std::string_view name, const nlohmann::json& payload)>;

// An event meant for some clients only, named by their keys: "desktop" for the window's page,
// "remote:<n>" for a phone. The same promises as EventSink.
using ClientEventSink =
    std::function<void(const std::vector<std::string>& clients, std::string_view name, const nlohmann::json& payload)>;

}  // namespace tw::base
