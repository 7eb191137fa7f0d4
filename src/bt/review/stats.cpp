// The trainer's statistics over its journal.
#include "bt/review/stats.h"
#include "bt/sim/json_num.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace tw::bt {

namespace stats {

namespace {

// Returns nullopt when the whole is 0, so an empty set yields null in the reply rather than NaN.
// Example: 1 of 2 gives 0.5.
std::optional<double> ratio(uint64_t part, uint64_t whole) {
  if (!whole) return std::nullopt;
  return static_cast<double>(part) / static_cast<double>(whole);
}

// Keeps a running sum and count. value() is nullopt until something has been added.
struct Mean {
  double sum = 0;
  uint64_t n = 0;
  void add(double v) {
    sum += v;
    ++n;
  }
  std::optional<double> value() const { return n ? std::optional<double>(sum / static_cast<double>(n)) : std::nullopt; }
};

size_t bin_of(double r) {
  // Compared as a float first: casting a NaN or an out-of-range value to an integer is undefined.
  if (std::isnan(r)) return 0;
  const double x = std::floor(2 * (r + 3));
  // Covers r below -2.5 and -infinity, both of which land in bin 0.
  if (!(x > 0)) return 0;
  // Clamps before the cast: +infinity and anything from 4.5 R up go to bin 15.
  if (x >= static_cast<double>(kBins - 1)) return kBins - 1;
  return static_cast<size_t>(x);
}

// Counts only trades whose plan had target k (0 to 2). A trade without that target affects neither
// the numerator nor the denominator. The bool hit adds 0 or 1.
HitRate hit_rate(const std::vector<store::TradeRow>& rows, int k) {
  HitRate h;
  for (const auto& t : rows) {
    if (!t.tp_planned[k]) continue;
    ++h.planned;
    h.hit += t.tp_hit[k];
  }
  h.rate = ratio(h.hit, h.planned);
  return h;
}

}  // namespace

// Bin i spans [-3 + 0.5i, -2.5 + 0.5i), so the bounds run from -3 to 5. The end bins also take
// what bin_of clamps into them.
std::vector<HistBin> hist(const std::vector<double>& r) {
  std::vector<HistBin> bins(kBins);
  for (size_t i = 0; i < kBins; ++i) {
    bins[i].lo = -3 + 0.5 * static_cast<double>(i);
    bins[i].hi = bins[i].lo + 0.5;
  }
  for (double v : r) ++bins[bin_of(v)].count;
  return bins;
}

// Three passes over the rows: overall figures, then the second-entry figures, then the stop-loss
// figures. Equity is the running total in the given row order, so reordering the rows changes the
// curve but not the totals.
Stats compute(const std::vector<store::TradeRow>& rows) {
  Stats s;
  Mean wins, losses, bars;
  std::vector<double> rs;
  rs.reserve(rows.size());
  s.equity.reserve(rows.size());
  for (const auto& t : rows) {
    rs.push_back(t.net_r);
    // A NaN net R fails both comparisons, so it is counted in `count` but in neither wins nor
    // losses. It still makes total_r, and every equity point from there on, NaN.
    if (t.net_r > 0) wins.add(t.net_r);
    else if (t.net_r <= 0) losses.add(t.net_r);
    s.total_r += t.net_r;
    s.equity.push_back(s.total_r);
    bars.add(static_cast<double>(t.decision_bars));
  }
  s.count = rows.size();
  s.wins = wins.n;
  s.losses = losses.n;
  // The denominator is every row, including NaN rows, so win_rate can be below wins / (wins +
  // losses).
  s.win_rate = ratio(s.wins, s.count);
  s.avg_win_r = wins.value();
  s.avg_loss_r = losses.value();
  if (s.count) s.expectancy_r = s.total_r / static_cast<double>(s.count);
  s.hist = hist(rs);
  s.tp1 = hit_rate(rows, 0);
  s.tp2 = hit_rate(rows, 1);
  s.tp3 = hit_rate(rows, 2);

  // filled and not_filled split the planned trades by fill. actual and without average only trades
  // that carry r_without_entry2, so the two averages cover the same trades.
  Mean filled, not_filled, actual, without;
  for (const auto& t : rows) {
    if (!t.entry2_planned) continue;
    ++s.entry2.planned;
    if (t.entry2_filled) {
      ++s.entry2.filled;
      filled.add(t.net_r);
    } else {
      not_filled.add(t.net_r);
    }
    if (t.r_without_entry2) {
      actual.add(t.net_r);
      without.add(*t.r_without_entry2);
    }
  }
  s.entry2.fill_rate = ratio(s.entry2.filled, s.entry2.planned);
  s.entry2.exp_filled = filled.value();
  s.entry2.exp_not_filled = not_filled.value();
  s.entry2.exp_actual = actual.value();
  s.entry2.exp_without = without.value();

  for (const auto& t : rows) {
    if (!t.stopped) continue;
    ++s.sl.stopped;
    s.sl.then_tp1 += t.sl_then_tp1;
  }
  // Among stopped trades, the share flagged sl_then_tp1. Null when none were stopped.
  s.sl.rate = ratio(s.sl.then_tp1, s.sl.stopped);
  s.avg_decision_bars = bars.value();
  return s;
}

std::vector<GroupRow> group_by(const std::vector<store::TradeRow>& rows, const std::string& key) {
  // Only the group's figures are kept, added up in row order as compute() would over the group's
  // rows, so no row is copied.
  struct Sum {
    uint64_t count = 0, wins = 0;
    double total_r = 0;
  };
  // Static, so `k` can point at these labels while the map copies the key only on a group's first
  // row.
  static const std::string kAll = "all", kNoTag = "(no tag)";
  std::map<std::string, Sum, std::less<>> groups;
  for (const auto& t : rows) {
    // Key names are matched exactly, so "Mode" or any unknown key groups every row under "all".
    const std::string* k = &kAll;
    if (key == "mode") k = &t.mode;
    else if (key == "side") k = &t.side;
    else if (key == "tf") k = &t.tf;
    else if (key == "tag") k = t.tag.empty() ? &kNoTag : &t.tag;
    auto found = groups.find(*k);
    if (found == groups.end()) found = groups.emplace(*k, Sum{}).first;
    Sum& g = found->second;
    ++g.count;
    g.wins += t.net_r > 0;
    g.total_r += t.net_r;
  }
  std::vector<GroupRow> out;
  out.reserve(groups.size());
  // std::map iterates keys in byte order, which sets the order of the output groups.
  for (const auto& [k, g] : groups) {
    std::optional<double> expectancy;
    if (g.count) expectancy = g.total_r / static_cast<double>(g.count);
    out.push_back({k, g.count, ratio(g.wins, g.count), expectancy, g.total_r});
  }
  return out;
}

}  // namespace stats

namespace {

// True when the filter is absent or empty, or when it equals the value exactly, case included.
bool passes_stat_filter(const std::optional<std::string>& want, const std::string& have) {
  return !want || want->empty() || *want == have;
}

// Collects one string member, chosen by a pointer to member, from each row. The std::set removes
// duplicates and sorts. drop_empty leaves out "" (used for tags).
std::vector<std::string> distinct_values(const std::vector<store::TradeRow>& rows, std::string store::TradeRow::*field,
                                  bool drop_empty) {
  std::set<std::string> seen;
  for (const auto& t : rows)
    if (!drop_empty || !(t.*field).empty()) seen.insert(t.*field);
  return {seen.begin(), seen.end()};
}


nlohmann::ordered_json stat_hit_json(const stats::HitRate& h) {
  nlohmann::ordered_json j;
  j["planned"] = h.planned;
  j["hit"] = h.hit;
  j["rate"] = finite_or_null(h.rate);
  return j;
}

}  // namespace

// Reads trades first and then passes. If the trade read fails, the passes are never read, and the
// first error is returned as is.
Result<StatsJournal> read_stats_journal(db::Conn& conn) {
  auto trades = store::list_counted_trades(conn);
  if (!trades) return std::unexpected(std::move(trades.error()));
  auto passes = store::list_stored_passes(conn);
  if (!passes) return std::unexpected(std::move(passes.error()));
  return StatsJournal{std::move(*trades), std::move(*passes)};
}

// The options are taken before filtering, so every value stays on offer whatever the filter hides.
// `journal` is taken by value, which lets erase_if shrink this copy.
StatsReply stats_reply(StatsJournal journal, const StatsFilter& filter, const std::string& group_by) {
  auto& trades = journal.trades;
  StatsReply reply;
  reply.options.modes = distinct_values(trades, &store::TradeRow::mode, false);
  reply.options.sides = distinct_values(trades, &store::TradeRow::side, false);
  reply.options.tfs = distinct_values(trades, &store::TradeRow::tf, false);
  reply.options.tags = distinct_values(trades, &store::TradeRow::tag, true);

  // Filtered in place: the rows are ours, and a second list would copy every kept one.
  std::erase_if(trades, [&](const store::TradeRow& t) {
    return !(passes_stat_filter(filter.mode, t.mode) && passes_stat_filter(filter.side, t.side) &&
             passes_stat_filter(filter.tf, t.tf) && passes_stat_filter(filter.tag, t.tag));
  });
  reply.stats = stats::compute(trades);
  reply.groups = stats::group_by(trades, group_by);

  // Only the mode filter applies to passes. A pass that read_pass cannot parse is skipped and
  // counts nowhere. `missed` counts passes whose result had all targets hit.
  double best = 0;
  for (const auto& stored : journal.passes) {
    // The mode first: a pass the filter drops is not worth reading.
    if (!passes_stat_filter(filter.mode, stored.mode)) continue;
    const auto p = store::read_pass(stored);
    if (!p) continue;
    ++reply.no_trade.count;
    reply.no_trade.missed += p->all_targets_hit;
    best += p->best_r;
  }
  const uint64_t n = reply.no_trade.count;
  // With no passes counted, both averages stay null rather than dividing by 0.
  if (n) {
    reply.no_trade.missed_rate = static_cast<double>(reply.no_trade.missed) / static_cast<double>(n);
    reply.no_trade.avg_best_r = best / static_cast<double>(n);
  }
  return reply;
}

// Reading and computing in one call. A read error is returned unchanged, and no figures are made.
Result<StatsReply> get_stats(db::Conn& conn, const StatsFilter& filter, const std::string& group_by) {
  auto journal = read_stats_journal(conn);
  if (!journal) return std::unexpected(std::move(journal.error()));
  return stats_reply(std::move(*journal), filter, group_by);
}

// ordered_json keeps the insertion order below as the reply's key order. Optional and possibly
// non-finite figures go through finite_or_null. Counts and histogram bounds are written as they
// are.
nlohmann::ordered_json to_json(const StatsReply& reply) {
  using oj = nlohmann::ordered_json;
  const stats::Stats& s = reply.stats;
  oj st;
  st["count"] = s.count;
  st["wins"] = s.wins;
  st["losses"] = s.losses;
  st["win_rate"] = finite_or_null(s.win_rate);
  st["avg_win_r"] = finite_or_null(s.avg_win_r);
  st["avg_loss_r"] = finite_or_null(s.avg_loss_r);
  st["expectancy_r"] = finite_or_null(s.expectancy_r);
  st["total_r"] = finite_or_null(s.total_r);
  oj bins = oj::array();
  for (const auto& b : s.hist) bins.push_back(oj{{"lo", b.lo}, {"hi", b.hi}, {"count", b.count}});
  st["hist"] = std::move(bins);
  oj equity = oj::array();
  // Each point is checked on its own, so after a NaN trade that point and all later points become
  // null.
  for (double v : s.equity) equity.push_back(finite_or_null(v));
  st["equity"] = std::move(equity);
  st["tp1"] = stat_hit_json(s.tp1);
  st["tp2"] = stat_hit_json(s.tp2);
  st["tp3"] = stat_hit_json(s.tp3);
  oj e2;
  e2["planned"] = s.entry2.planned;
  e2["filled"] = s.entry2.filled;
  e2["fill_rate"] = finite_or_null(s.entry2.fill_rate);
  e2["exp_filled"] = finite_or_null(s.entry2.exp_filled);
  e2["exp_not_filled"] = finite_or_null(s.entry2.exp_not_filled);
  e2["exp_actual"] = finite_or_null(s.entry2.exp_actual);
  e2["exp_without"] = finite_or_null(s.entry2.exp_without);
  st["entry2"] = std::move(e2);
  oj sl;
  sl["stopped"] = s.sl.stopped;
  sl["then_tp1"] = s.sl.then_tp1;
  sl["rate"] = finite_or_null(s.sl.rate);
  st["sl"] = std::move(sl);
  st["avg_decision_bars"] = finite_or_null(s.avg_decision_bars);

  oj groups = oj::array();
  for (const auto& g : reply.groups) {
    oj row;
    row["key"] = g.key;
    row["count"] = g.count;
    row["win_rate"] = finite_or_null(g.win_rate);
    row["expectancy_r"] = finite_or_null(g.expectancy_r);
    row["total_r"] = finite_or_null(g.total_r);
    groups.push_back(std::move(row));
  }
  oj nt;
  nt["count"] = reply.no_trade.count;
  nt["missed"] = reply.no_trade.missed;
  nt["missed_rate"] = finite_or_null(reply.no_trade.missed_rate);
  nt["avg_best_r"] = finite_or_null(reply.no_trade.avg_best_r);
  oj options;
  options["modes"] = reply.options.modes;
  options["sides"] = reply.options.sides;
  options["tfs"] = reply.options.tfs;
  options["tags"] = reply.options.tags;

  oj out;
  out["stats"] = std::move(st);
  out["groups"] = std::move(groups);
  out["no_trade"] = std::move(nt);
  out["options"] = std::move(options);
  return out;
}

}  // namespace tw::bt
