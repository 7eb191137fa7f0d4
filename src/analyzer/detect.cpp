/*
 * Turns exchange kline rows into bars, finds large up and down moves in a bar list, and sums taker
 * delta minute by minute. It also draws quiet control windows from a seeded generator and
 * condenses the yes/no flags of move and control windows into a sorted pattern table. The move
 * search handles each direction on its own. From a bar it looks up to `window` bars ahead for one
 * that reaches the size, shifts the start to the most extreme reference price before that bar, and
 * resumes after the move.
 */
#include "analyzer/detect.h"

#include <algorithm>
#include <unordered_set>

#include "analyzer/json_int.h"
#include "base/num.h"
#include "bt/history/binance.h"
#include "json/json.h"

namespace tw::analyzer::detect {

namespace {

// A JSON number of any form, or a text that is a plain decimal number with a finite value. The
// strict reader refuses "nan" and "inf", which would otherwise poison every comparison after them.
std::optional<double> number(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  auto parsed = bt::binance::parse_decimal(v.get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return *parsed;
}

double optional_number(const nlohmann::json& row, size_t i) {
  // Missing trailing columns and unreadable values both read as 0, so a short row still gives a
  // bar.
  if (row.size() <= i) return 0;
  return number(row[i]).value_or(0);
}

// The price a move is measured from: the low for up, the high for down; extreme gives the opposite
// side.
double reference(const Bar& b, Dir dir) { return dir == Dir::up ? b.low : b.high; }
double extreme(const Bar& b, Dir dir) { return dir == Dir::up ? b.high : b.low; }

// The first bar after i, within the window, that reaches the move's size from bar i.
std::optional<size_t> trigger(const std::vector<Bar>& bars, size_t i, size_t window, Dir dir, double p) {
  // Checks bars i+1 through i+window, clipped at the last bar. For an up move with p = 0.05 from a
  // low of 99, the first high of at least 103.95 wins.
  const size_t last = std::min(bars.size() - 1, i + window);
  const double ref = reference(bars[i], dir);
  for (size_t j = i + 1; j <= last; ++j) {
    if (dir == Dir::up ? bars[j].high >= ref * (1 + p) : bars[j].low <= ref * (1 - p)) return j;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Bar> parse_kline(const nlohmann::json& row) {
  if (!row.is_array() || row.size() < 6) return std::nullopt;
  const auto t = exact_i64(row[0]);
  if (!t) return std::nullopt;
  double v[5];
  for (size_t i = 0; i < 5; ++i) {
    auto n = number(row[i + 1]);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  Bar b;
  b.t = *t;
  b.open = v[0];
  b.high = v[1];
  b.low = v[2];
  b.close = v[3];
  b.volume = v[4];
  b.quote_volume = optional_number(row, 7);
  b.taker_buy_volume = optional_number(row, 9);
  b.taker_buy_quote_volume = optional_number(row, 10);
  return b;
}

std::vector<Move> one_side(const std::vector<Bar>& bars, size_t window, Dir dir, double min_pct) {
  std::vector<Move> out;
  const double p = min_pct / 100;
  const size_t n = bars.size();
  // A zero window would check no bar after i, so it is raised to 1.
  window = std::max<size_t>(window, 1);
  // True when a lies further toward the move's start than b, meaning lower for up and higher for
  // down. The comparison is strict, so ties keep the earlier bar.
  const auto beyond = [dir](double a, double b) { return dir == Dir::up ? a < b : a > b; };
  for (size_t i = 0; i < n; ++i) {
    // A non-positive reference price cannot be the base of a percent.
    if (reference(bars[i], dir) <= 0) continue;
    auto j = trigger(bars, i, window, dir, p);
    if (!j) continue;
    // The start moves to the most extreme reference price from i through the trigger, so the move
    // is measured from its turning point.
    size_t s = i;
    for (size_t m = i + 1; m <= *j; ++m)
      if (beyond(reference(bars[m], dir), reference(bars[s], dir))) s = m;
    // A later bar at or below zero would make a move of infinite size out of a broken candle.
    if (reference(bars[s], dir) <= 0) continue;
    // The end is the first bar that reaches the size from the new start; if none does within the
    // window, the trigger found from i stands.
    const size_t e = trigger(bars, s, window, dir, p).value_or(*j);
    size_t k = s;
    const size_t last = std::min(n - 1, s + window);
    // The peak is the most extreme price within window bars of the start, earliest on ties, and it
    // may lie past the end.
    for (size_t m = s + 1; m <= last; ++m)
      if (beyond(extreme(bars[k], dir), extreme(bars[m], dir))) k = m;
    Move mv;
    mv.start = bars[s].t;
    mv.end = bars[e].t;
    mv.peak = bars[k].t;
    mv.from = reference(bars[s], dir);
    mv.to = extreme(bars[k], dir);
    mv.pct = (mv.to / mv.from - 1) * 100;
    mv.dir = dir;
    out.push_back(mv);
    // With the loop's increment, the next search starts after both the end and the peak, so the
    // next move of this direction starts later still.
    i = std::max(k, e);
  }
  return out;
}

std::vector<Move> find_moves(const std::vector<Bar>& bars, size_t window, double min_pct) {
  auto all = one_side(bars, window, Dir::up, min_pct);
  auto down = one_side(bars, window, Dir::down, min_pct);
  all.insert(all.end(), down.begin(), down.end());
  // Up precedes down at equal starts because it is the enum's first value.
  std::stable_sort(all.begin(), all.end(), [](const Move& a, const Move& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.dir < b.dir;
  });
  return all;
}

std::vector<double> cum_cvd(const std::vector<Bar>& bars, int64_t from, int64_t to) {
  // Keyed by open time, so of two bars with the same time the later one wins.
  std::map<int64_t, double> delta;
  for (const auto& b : bars)
    if (b.t >= from && b.t < to) delta[b.t] = 2 * b.taker_buy_quote_volume - b.quote_volume;
  std::vector<double> out;
  double sum = 0;
  // Walks a one-minute grid from `from`. A bar off that grid is never added, and a minute with no
  // bar repeats the running sum.
  for (int64_t m = from; m < to; m += 60'000) {
    if (auto it = delta.find(m); it != delta.end()) sum += it->second;
    // Only the output is rounded; the sum keeps full precision.
    out.push_back(static_cast<double>(base::round_half_away(sum * 100)) / 100);
  }
  return out;
}

std::vector<int64_t> pick_quiet(uint64_t seed, size_t count, int64_t from, int64_t to, int64_t after,
                                const std::vector<std::pair<int64_t, int64_t>>& busy) {
  constexpr int64_t before = 1'800'000;
  constexpr int64_t apart = 3'600'000;
  std::vector<int64_t> picked;
  // Under two hours nothing is drawn. This also keeps minutes at 120 or more, so the modulo below
  // never divides by zero.
  if (to - from < 7'200'000 || count == 0) return picked;
  // Xorshift never leaves a zero state, so the lowest bit is forced on; seeds 0 and 1 therefore
  // give the same list.
  uint64_t x = seed | 1;
  const auto minutes = static_cast<uint64_t>((to - from) / 60'000);
  // At most 200 draws per wanted time, so a crowded range can return fewer than count.
  for (size_t draw = 0; draw < count * 200 && picked.size() < count; ++draw) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const int64_t t = from + static_cast<int64_t>(x % minutes) * 60'000;
    if (t - before < from || t + after > to) continue;
    // Strict comparisons let a window touch a busy interval. With busy [0, 60 min], t = 90 min and
    // after 0, the window starts at 60 min and 60 < 60 fails, so there is no overlap.
    const bool overlaps = std::any_of(busy.begin(), busy.end(),
                                      [&](const auto& b) { return t - before < b.second && b.first < t + after; });
    if (overlaps) continue;
    // Only both differences under an hour mean a clash, so picks exactly an hour apart are
    // allowed.
    const bool near = std::any_of(picked.begin(), picked.end(), [&](int64_t q) { return t - q < apart && q - t < apart; });
    if (near) continue;
    // Kept in draw order, unsorted.
    picked.push_back(t);
  }
  return picked;
}

nlohmann::json Pattern::json() const {
  const auto pair = [](const Count& c) { return nlohmann::json::array({c.hits, c.present}); };
  const auto opt = [](const std::optional<double>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  return {{"key", key},        {"label", label},       {"up", pair(up)},          {"down", pair(down)},
          {"base", pair(base)}, {"up_pct", opt(up_pct)}, {"down_pct", opt(down_pct)}, {"base_pct", opt(base_pct)},
          {"lift", opt(lift)},  {"small", small}};
}

std::vector<Pattern> patterns(const std::vector<std::pair<Flags, Dir>>& moves, const std::vector<Flags>& controls) {
  std::unordered_set<std::string> keys;
  for (const auto& [flags, dir] : moves)
    for (const auto& [k, v] : flags) keys.insert(k);
  for (const auto& flags : controls)
    for (const auto& [k, v] : flags) keys.insert(k);

  // A window without the key counts in neither number, so missing data never reads as false.
  const auto tally = [](Count& c, const Flags& flags, const std::string& key) {
    auto it = flags.find(key);
    if (it == flags.end()) return;
    ++c.present;
    if (it->second) ++c.hits;
  };
  const auto pct = [](const Count& c) -> std::optional<double> {
    if (c.present == 0) return std::nullopt;
    return 100.0 * static_cast<double>(c.hits) / static_cast<double>(c.present);
  };

  std::vector<Pattern> rows;
  for (const auto& key : keys) {
    Pattern row;
    row.key = key;
    for (const auto& [flags, dir] : moves) tally(dir == Dir::up ? row.up : row.down, flags, key);
    for (const auto& flags : controls) tally(row.base, flags, key);
    // A key that is false wherever it is present gives no row.
    if (row.up.hits + row.down.hits + row.base.hits == 0) continue;
    row.up_pct = pct(row.up);
    row.down_pct = pct(row.down);
    row.base_pct = pct(row.base);
    const uint64_t moved = row.up.present + row.down.present;
    // Lift pools both directions: up 1 of 4 and down 3 of 6 make 40%, and over a 10% base that is
    // 4. There is no lift when either side measured nothing or the base share is 0.
    if (moved > 0 && row.base.present > 0 && *row.base_pct > 0) {
      const double share = 100.0 * static_cast<double>(row.up.hits + row.down.hits) / static_cast<double>(moved);
      row.lift = share / *row.base_pct;
    }
    row.small = moved < 10 || row.base.present < 10;
    row.label = label(key);
    rows.push_back(std::move(row));
  }
  // Keys came from an unordered set, so the final tie-break by key is what makes the order
  // repeatable.
  std::sort(rows.begin(), rows.end(), [](const Pattern& a, const Pattern& b) {
    if (a.small != b.small) return !a.small;
    if (a.lift.has_value() != b.lift.has_value()) return a.lift.has_value();
    if (a.lift && *a.lift != *b.lift) return *a.lift > *b.lift;
    return a.key < b.key;
  });
  return rows;
}

std::string label(std::string_view key) {
  static const std::map<std::string_view, std::string_view> fixed = {
      {"oi_up", "Open interest up \u22652%"},
      {"oi_down", "Open interest down \u22652%"},
      {"ls_high", "Long/short accounts \u22652.5"},
      {"ls_low", "Long/short accounts \u22640.8"},
      {"top_ls_high", "Top traders' positions L/S \u22652.5"},
      {"top_ls_low", "Top traders' positions L/S \u22640.8"},
      {"taker_buy", "Taker buy/sell ratio \u22651.3"},
      {"taker_sell", "Taker buy/sell ratio \u22640.77"},
      {"funding_high", "Funding \u2265 +0.05%"},
      {"funding_low", "Funding \u2264 \u22120.05%"},
      {"vol_spike", "A minute with \u22655\u00d7 normal volume"},
      {"rsi_high", "1h RSI \u2265 70"},
      {"rsi_low", "1h RSI \u2264 30"},
      {"perp_net_buy", "Perp takers net buying (\u22655% of volume)"},
      {"perp_net_sell", "Perp takers net selling (\u22655% of volume)"},
      {"spot_net_buy", "Spot takers net buying (\u22655% of volume)"},
      {"spot_net_sell", "Spot takers net selling (\u22655% of volume)"},
      {"cvd_divergence", "Spot vs perp CVD divergence"},
      {"onchain_any", "Any onchain alert"},
      {"onchain_high", "HIGH onchain alert"},
      {"unlock_7d", "Unlock within 7 days"},
      {"prior_move", "Another big move in the 3 days before"},
  };
  if (auto it = fixed.find(key); it != fixed.end()) return std::string(it->second);

  // Reads fp:kind:side. Known kinds and sides get names and unknown ones print as given. Parts
  // after the side are dropped, and a missing side leaves empty parentheses.
  if (key.starts_with("fp:")) {
    std::string_view rest = key.substr(3);
    const size_t colon = rest.find(':');
    std::string_view kind = rest.substr(0, colon);
    std::string_view side;
    if (colon != std::string_view::npos) {
      side = rest.substr(colon + 1);
      side = side.substr(0, side.find(':'));
    }
    static const std::map<std::string_view, std::string_view> kinds = {
        {"exhaustion", "Exhaustion"}, {"absorption", "Absorption"}, {"stacked_imbalance", "Stacked imbalance"}};
    static const std::map<std::string_view, std::string_view> sides = {{"bull", "bullish"}, {"bear", "bearish"}};
    if (auto it = kinds.find(kind); it != kinds.end()) kind = it->second;
    if (auto it = sides.find(side); it != sides.end()) side = it->second;
    return "Footprint: " + std::string(kind) + " (" + std::string(side) + ")";
  }

  if (key.starts_with("onchain:")) {
    std::string rest(key.substr(8));
    std::replace(rest.begin(), rest.end(), '_', ' ');
    return "Onchain: " + rest;
  }
  return std::string(key);
}

}  // namespace tw::analyzer::detect
