// The trainer's statistics screen: figures over the finished trades that pass the chosen filters, the
// same figures per group, a summary of the passes and the values each filter can take. Results are
// in R; a trade is a win when its net R is greater than 0, a loss when it is not (0 included).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "bt/store/conn.h"
#include "bt/store/journal.h"
#include "json/json.h"

namespace tw::bt {

namespace stats {

struct HistBin {
  double lo = 0, hi = 0;
  uint64_t count = 0;
};

struct HitRate {
  uint64_t planned = 0, hit = 0;
  std::optional<double> rate;
};

struct Entry2Stats {
  uint64_t planned = 0, filled = 0;
  std::optional<double> fill_rate, exp_filled, exp_not_filled;
  // Over the same trades (those that know their result without the second entry), so their
  // difference is what the second entry added.
  std::optional<double> exp_actual, exp_without;
};

struct SlStats {
  uint64_t stopped = 0, then_tp1 = 0;
  std::optional<double> rate;
};

struct Stats {
  uint64_t count = 0, wins = 0, losses = 0;  // a net R that is not a number is neither
  std::optional<double> win_rate, avg_win_r, avg_loss_r, expectancy_r;
  double total_r = 0;
  std::vector<HistBin> hist;  // always 16 bins
  std::vector<double> equity;
  HitRate tp1, tp2, tp3;
  Entry2Stats entry2;
  SlStats sl;
  std::optional<double> avg_decision_bars;
};

struct GroupRow {
  std::string key;
  uint64_t count = 0;
  std::optional<double> win_rate, expectancy_r;
  double total_r = 0;
};

struct NoTradeStats {
  uint64_t count = 0, missed = 0;
  std::optional<double> missed_rate, avg_best_r;
};

inline constexpr size_t kBins = 16;

// 16 bins of 0.5 R from -3 R to +5 R; below -3 R and not-a-number count in the first, 4.5 R and up
// in the last.
std::vector<HistBin> hist(const std::vector<double>& r);
Stats compute(const std::vector<store::TradeRow>& rows);
// Keyed by "mode", "side", "tf" or "tag" (an empty tag as "(no tag)"); any other key puts every row
// under "all". Keys in byte order.
std::vector<GroupRow> group_by(const std::vector<store::TradeRow>& rows, const std::string& key);

}  // namespace stats

struct StatOptions {
  std::vector<std::string> modes, sides, tfs, tags;  // byte order; tags without the empty one
};

struct StatsReply {
  stats::Stats stats;
  std::vector<stats::GroupRow> groups;
  stats::NoTradeStats no_trade;
  StatOptions options;
};

// An absent or empty value is no filter; a value filters by exact match.
struct StatsFilter {
  std::optional<std::string> mode, side, tf, tag;
};

// What bt_get_stats reads from the journal: the only step that needs the database, so the caller
// can let the database go before the figures are made.
struct StatsJournal {
  std::vector<store::TradeRow> trades;  // as store::list_counted_trades gives them
  std::vector<store::StoredPass> passes;
};
Result<StatsJournal> read_stats_journal(db::Conn& conn);
// The reply over what was read; uses no database.
StatsReply stats_reply(StatsJournal journal, const StatsFilter& filter, const std::string& group_by);

// Both steps over the journal on `conn`, which the caller holds exclusively.
Result<StatsReply> get_stats(db::Conn& conn, const StatsFilter& filter, const std::string& group_by);

// Records in their fixed key order; a number that is not finite as null.
nlohmann::ordered_json to_json(const StatsReply& reply);

}  // namespace tw::bt
