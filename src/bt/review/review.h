// The review export: the journal of finished trades and passes read back from the trainer database
// for an outside reviewer, as a Markdown report and as one JSON document with every record in full.
//
// Results are in R (multiples of the planned risk). A win is a trade whose net R is greater than 0;
// every other trade, 0 included, is a loss. "Journal order" is the order `load` returns the trades
// in: by decision time, then id.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "bt/context/metrics.h"
#include "bt/store/conn.h"
#include "json/json.h"

namespace tw::bt::review {

// One finished trade joined with its session; the JSON key of each field is its name.
struct RTrade {
  int64_t id = 0;
  int64_t plan_ms = 0;  // the decision: the session's plan cursor, else its start
  std::string mode, symbol, side, tf, tag;
  std::string note;  // the plan's "note" when it is a string
  bool blind = false;
  double net_r = 0, net_usd = 0, pct_account = 0, fees_usd = 0, funding_usd = 0;
  std::optional<double> mfe_r, mae_r;
  std::string close_reason;
  std::optional<int64_t> hold_min;  // decision to close, truncated toward zero
  int64_t decision_bars = 0;
  bool entry_market = true;
  bool entry2_planned = false, entry2_filled = false;
  bool be = false;
  uint64_t n_tps = 0;
  std::optional<double> planned_rr1, planned_rr_weighted, stop_pct;
  std::array<bool, 3> tp_hit{};
  bool stopped = false, sl_then_tp1 = false;
  std::optional<double> r_without_entry2;
  uint64_t manual_closes = 0, sl_moves = 0;
  nlohmann::json plan;    // null when the stored text does not parse
  nlohmann::json events;  // likewise
  std::optional<nlohmann::json> context;  // none when null or unparsable
};

// One decision not to trade, judged by the two basic counterfactual trades.
struct RPass {
  int64_t id = 0;
  int64_t plan_ms = 0;
  std::string mode, symbol, tf;
  int64_t decision_bars = 0;
  bool missed = false;  // the long or the short basic trade hit all its targets
  double best_r = 0, long_r = 0, short_r = 0;
  std::optional<nlohmann::json> context;
};

struct Journal {
  std::vector<RTrade> trades;  // journal order
  std::vector<RPass> passes;   // session id order
};

// Reads the whole journal; the caller holds the connection exclusively. A row that does not read as
// the columns' types fails the whole load with the database's text. A pass whose stored result does
// not read is left out.
Result<Journal> load(db::Conn& conn);

struct Geometry {
  std::optional<double> rr1, rr_weighted, stop_pct;
};
// Reward-to-risk and stop distance of a plan; a market entry is measured from `last_close`.
Geometry plan_geometry(const nlohmann::json& plan, std::optional<double> last_close);

struct ManualActions {
  uint64_t closes = 0, sl_moves = 0;
};
// Requested manual closes and stop moves in a trade log, carried out or not.
ManualActions manual_actions(const nlohmann::json& log);

// The market-context buckets of the report: a label, or none when the value (or a companion value the
// bucket needs) is absent.
std::optional<std::string> bucket_funding(const metrics::Data& d);
std::optional<std::string> bucket_oi_change(const metrics::Data& d);
std::optional<std::string> bucket_quadrant(const metrics::Data& d);
std::optional<std::string> bucket_rsi(const metrics::Data& d);
std::optional<std::string> bucket_ls(const metrics::Data& d);
std::optional<std::string> bucket_extreme(const metrics::Data& d);
std::optional<std::string> bucket_flip(const metrics::Data& d);
std::optional<std::string> bucket_volume(const metrics::Data& d);
std::optional<std::string> bucket_basis(const metrics::Data& d);
std::optional<std::string> bucket_score(const metrics::Data& d);

struct Summary {
  uint64_t n = 0;
  double win_rate = 0, mean_r = 0, total_r = 0;  // all 0 for an empty group
};
// The next trade's result after a win and after a loss (0 counts as a loss), over consecutive pairs.
struct AfterStreak {
  Summary after_loss, after_win;
};
AfterStreak after_streak(const std::vector<double>& net_r);

// The middle value (the mean of the two middle ones for an even count); none for an empty list.
std::optional<double> median(std::vector<double> values);

// "%Y-%m-%d %H:%M" in UTC, milliseconds rounded down; empty outside the calendar's range.
std::string date(int64_t ms);

// The JSON form of the records: every field under its name, an absent value or a number that is not
// finite as null.
nlohmann::json to_json(const RTrade& t);
nlohmann::json to_json(const RPass& p);

// The report, generated at `generated_ms`.
std::string markdown(const std::vector<RTrade>& trades, const std::vector<RPass>& passes, int64_t generated_ms);
// {"generated_ms", "note", "trades", "passes"}; every object's keys come out in byte order.
nlohmann::json full_json(const std::vector<RTrade>& trades, const std::vector<RPass>& passes, int64_t generated_ms);

// Appends one Markdown table. A "|" inside a cell is written "\|" and a line break as a space, so a
// tag or a symbol cannot break its row; any other cell goes out as it is.
void table(std::string& out, const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);

// The rows of one market-conditions table: each label's trades with their count, win rate, average R
// and the long and short cells. `labelled` pairs each trade that has the label with it.
std::vector<std::vector<std::string>> context_table(const std::vector<std::pair<std::string, const RTrade*>>& labelled);

}  // namespace tw::bt::review
