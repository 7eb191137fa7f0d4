// A session as a page that reloaded in the middle of it needs it to show it again as it was: the
// start reply's fields (still disguised while the session is blind and undecided), its mode, whether
// it is decided, its trade and the timeframe of its decision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "bt/ingest.h"
#include "bt/session.h"
#include "json/json.h"

namespace tw::bt {

struct AppState;

struct SessionView {
  SessionInfo info;  // as the start replied it, with the cursor label at the cursor now
  std::string mode;
  bool decided = false;
  nlohmann::ordered_json trade;  // the trade view, or null
  std::optional<model::Tf> plan_tf;
};

// {id, symbol, blind, base_time_s, cursor_label, mode, decided, trade, plan_tf}.
nlohmann::ordered_json to_json(const SessionView& view);

// bt_get_session; "unknown session" for an id this run never started.
Result<SessionView> session_view(AppState& state, uint64_t id);

}  // namespace tw::bt
