// Restarting the application (after an update is installed, after a wipe of the data folder is
// scheduled): the process is replaced by a fresh start of the program, so whatever the live side
// still holds in memory must reach the database first.
#pragma once

#include <chrono>

#include "app/state.h"
#include "base/error.h"

namespace tw::app {

// Stops the hub's tasks, lets the trades already queued reach the trade writer, stores them and
// ends the writer, then asks the shell to restart. Returns only on failure; the live side stays
// stopped then (the caller reports it, and the trader restarts by hand).
tw::Result<void> restart(State& state, std::chrono::milliseconds drain = std::chrono::seconds(5));

// The first two steps alone (tests).
void put_down_live_side(State& state, std::chrono::milliseconds drain);

}  // namespace tw::app
