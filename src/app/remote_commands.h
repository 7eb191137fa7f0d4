// Remote access as the application runs it: the start steps that make it, the dispatcher that runs
// a remote client's command, and (in command_groups.h) the desktop's three settings commands.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "app/command.h"

namespace tw::app {

// After the hub: reads and repairs the stored settings. The server is not opened yet, so no remote
// request can come before the services it reaches exist. TARNWICK_REMOTE_BIND, when set, must be an
// IPv4 address: the server then binds it instead of choosing one.
tw::Result<void> init_remote(State& state);
// The last start step: opens the server when the settings say enabled.
tw::Result<void> open_remote(State& state);

// A phone's own chart view under its client key; null clears it. An array of the four values
// (symbol, tf_min, group, mask) stands for the object. Refusals read "bad view: {why}".
tw::Result<void> set_remote_view(State& state, const std::string& client, const nlohmann::json* view);

// One remote client's command: the commands of the table that remote clients may call, looked up
// exactly, with the arguments read in the remote wording; anything else is
// "unknown command '{name}'".
// Commands that run on the blocking pool take at most remote_blocking_share of its threads.
net::Task<Reply> remote_dispatch(State& state, std::string name, std::shared_ptr<const nlohmann::json> args);
size_t remote_blocking_share(size_t blocking_threads);

}  // namespace tw::app
