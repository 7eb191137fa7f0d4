// Reading a session and starting one. Every way to start a session (a coin and a time picked by the
// trader, a random start, a pack case) ends in `begin_session`: the first view loaded, the prefetch
// of the days ahead started, the disguise drawn, an id taken and the session inserted. Nothing
// suspends after the first view has loaded, so a start that fails or is cancelled leaves no session
// behind; the candles it stored stay stored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "bt/session/session.h"
#include "net/runtime.h"

namespace tw::bt {

struct AppState;

// A copy of the session, taken under the sessions lock; "unknown session" for an id not started.
Result<replay::Session> session(AppState& state, uint64_t id);

// How many bars of history a view may ask for: 1..100,000 (a phone may send any integer).
int64_t clamp_history_bars(int64_t bars);

// The start whose first view holds no bar at all: the venue has no history there.
inline constexpr const char* kNoHistory = "no history at this time";

// `start_ms` is a whole minute at least a minute after the listing. Fails with kNoHistory when the
// loaded first view holds no bar.
net::Task<Result<SessionInfo>> begin_session(std::shared_ptr<AppState> state, Target target, std::string mode,
                                             int64_t start_ms, int64_t history_bars, model::Tf tf, bool blind, Rng rng);

// The arguments of bt_start_session.
struct StartRequest {
  std::string mode;    // exactly "shitcoins" searches the small coins; anything else the Binance perpetuals
  std::string symbol;  // as typed or picked
  int64_t start_ms = 0;
  model::Tf tf = model::Tf::h1;
  int64_t history_bars = 0;
  bool blind = false;
};

net::Task<Result<SessionInfo>> start_session_inner(std::shared_ptr<AppState> state, StartRequest request, Rng rng);

}  // namespace tw::bt
