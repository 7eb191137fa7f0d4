// Looking at the market through a session's cursor and moving it: the chart of a window ending at
// the cursor, the step that moves the cursor forward and feeds the stretch to the session's trade,
// and, once the session is decided, the reveal of the bars around the decision with the future that
// was hidden. Prices go out as display prices (real × price_scale), times as seconds shifted by
// time_offset_s; volumes are the real quote volumes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "bt/history/cancel.h"
#include "bt/history/ingest.h"
#include "bt/sim/candle.h"
#include "bt/store/conn.h"
#include "json/json.h"
#include "net/runtime.h"

namespace tw::bt {

struct AppState;

namespace replay {

struct Bar {
  int64_t time = 0;  // seconds, shifted
  double open = 0, high = 0, low = 0, close = 0;
  double volume = 0;  // quote volume, not scaled
};

struct ChartPayload {
  std::vector<Bar> bars;
  int64_t cursor_time = 0;  // the window's end in seconds, shifted
  std::string cursor_label;
  bool exhausted = false;  // the window reaches back to the listing: no older bars exist
};

nlohmann::ordered_json to_json(const ChartPayload& payload);

// The window of `bars` bars of length `bar_ms` ending with the bar that holds `end_ms`, never before
// the listing's bar.
struct Window {
  int64_t start = 0;
  bool exhausted = false;
};
Window window(int64_t end_ms, int64_t bar_ms, int64_t bars, int64_t listing_ms);

// The window's bars with open in [start, end_ms), from the timeframe cache; the label is left empty.
Result<ChartPayload> chart_bars(db::Conn& conn, const std::string& symbol, const std::string& source, int64_t end_ms,
                                model::Tf tf, int64_t bars, double price_scale, int64_t listing_ms, int64_t time_offset_s);

}  // namespace replay

// Each candle as [open time ms, open, high, low, close, quote volume]; non-finite values null.
nlohmann::json candle_rows(const std::vector<Candle>& candles);

// Appends "{wall ms} {line}" to steps.log beside the trainer database; a file beyond 2,000,000 bytes
// is deleted first. File errors are ignored.
void step_log(const std::filesystem::path& db_path, const std::string& line);

// How many bars a chart or a step may ask for: 1..100,000; a reveal's counts 0..100,000.
int64_t clamp_bars(int64_t bars);
int64_t clamp_reveal_bars(int64_t bars);

// bt_get_chart: loads the window's history ("Loading history") and answers its bars.
net::Task<Result<replay::ChartPayload>> get_chart_inner(std::shared_ptr<AppState> state, uint64_t id, model::Tf tf,
                                                        int64_t bars);

struct StepReply {
  std::string cursor_label;
  bool paused_on_event = false;
  nlohmann::ordered_json trade;  // the trade view, or null
};
nlohmann::ordered_json to_json(const StepReply& reply);

// bt_step: moves the cursor `n` bars of `tf` on (never past the present minute), loading the stretch
// ("Loading candles") and feeding it to the trade, which may pause the step at its event. The cursor
// and the trade are written back together in one locked section, only once everything the reply
// needs was read: a failure leaves the session as it was. A cancel that comes once the write-back
// began (`gate`) lets it finish and answer.
net::Task<Result<StepReply>> step_inner(std::shared_ptr<AppState> state, uint64_t id, model::Tf tf, int64_t n,
                                        Gate gate = nullptr);

// bt_get_reveal_chart: after the decision, the bars around it up to `bars_after` bars past the
// anchor, never beyond the horizon nor the present minute; reads the database only.
Result<replay::ChartPayload> reveal_chart(AppState& state, uint64_t id, model::Tf tf, int64_t bars_back,
                                          int64_t bars_after);

}  // namespace tw::bt
