// The in-app update commands. The process has one updater (update/updater.h), made at the first
// command with this build's update settings; until then nothing is fetched.
#pragma once

#include "app/command.h"

namespace tw::app::updates {

// update_check: {available: true, version, current, notes} or {available: false, current}.
net::Task<Reply> check(State& state);
// update_install: no answer on success, the application restarts.
net::Task<Reply> install(State& state);

}  // namespace tw::app::updates
