/*
 * Measures one window around a move's start, from t0 = start - kPreWindowMs up to t1, into a JSON
 * record and a set of boolean flags. `window` builds five-minute price candles, ten-minute market
 * snapshots, values at the start, CVD and footprint blocks, and, when a database is present,
 * on-chain context. The flag map `out.flags` is filled by `two_sided` and the volume and CVD
 * checks, then by `footprint_block`, and finally has the context's flags merged in. The lookup
 * helpers assume each series is sorted by time `t` and take the last point at or before a time.
 */
#include "analyzer/features.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "analyzer/context.h"
#include "analyzer/json_int.h"
#include "base/num.h"
#include "bt/history/resolve.h"

namespace tw::analyzer {

namespace {

using nlohmann::json;

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kSlot = 300'000;      // a price candle: five minutes
constexpr int64_t kSnapshot = 600'000;  // a market snapshot every ten minutes
// Footprint signals are kept until six minutes past the move's end.
constexpr int64_t kAfterMoveMs = 360'000;
// A window whose t0 lies more than 47 hours before now is not measured for footprint.
constexpr int64_t kFpHorizonMs = 169'200'000;

// NaN and infinities become null, so a bad input shows up as a missing value in the record.
json num(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }
json num(const std::optional<double>& v) { return v ? num(*v) : json(nullptr); }
std::optional<double> rounded(const std::optional<double>& v, int decimals) {
  if (!v) return std::nullopt;
  return round_to(*v, decimals);
}

// The last point with t <= T.
template <class P>
const P* at(const std::vector<P>& series, int64_t t) {
  // Binary search for the first point after `t`, then one step back; requires `series` sorted by
  // `t`. Example: with points at 0 and 600000, t = 599999 gives the point at 0; a t before the
  // first point gives null.
  auto it = std::upper_bound(series.begin(), series.end(), t, [](int64_t x, const P& p) { return x < p.t; });
  if (it == series.begin()) return nullptr;
  return &*std::prev(it);
}

std::optional<double> value_at(const std::vector<FdPoint>& s, int64_t t) {
  const FdPoint* p = at(s, t);
  return p ? std::optional<double>(p->value) : std::nullopt;
}

std::optional<double> rate_at(const std::vector<FundingPoint>& s, int64_t t) {
  const FundingPoint* p = at(s, t);
  return p ? std::optional<double>(p->rate) : std::nullopt;
}

std::optional<double> close_at(const std::vector<PricePoint>& s, int64_t t) {
  const PricePoint* p = at(s, t);
  return p ? std::optional<double>(p->close) : std::nullopt;
}

// The close of the last minute already closed at T.
const detect::Bar* closed_minute(const std::vector<detect::Bar>& minutes, int64_t t) { return at(minutes, t - kMin); }

std::optional<double> price_at(const std::vector<detect::Bar>& minutes, int64_t t) {
  const detect::Bar* b = closed_minute(minutes, t);
  return b ? std::optional<double>(b->close) : std::nullopt;
}

// The hourly closes of the hours closed at T.
std::vector<double> closed_hours(const std::vector<detect::Bar>& hours, int64_t t) {
  std::vector<double> out;
  // Scans every bar and keeps the order of `hours`.
  for (const auto& h : hours)
    if (h.t + kHour <= t) out.push_back(h.close);
  return out;
}

std::optional<double> change_pct(const std::optional<double>& now, const std::optional<double>& then) {
  // A zero or negative base gives no change rather than a division by zero or a flipped sign.
  if (!now || !then || !(*then > 0)) return std::nullopt;
  return (*now / *then - 1) * 100;
}

// (taker buy - taker sell) as a share of all quote volume of the bars in [t0, start).
std::optional<double> net_share(const std::vector<detect::Bar>& bars, int64_t t0, int64_t start) {
  double flow = 0;
  double volume = 0;
  for (const auto& b : bars) {
    if (b.t < t0 || b.t >= start) continue;
    // Sell volume is the total minus the buy volume, so buy minus sell equals 2*buy - total.
    // Example: 60 bought out of 100 gives 20 / 100 = 0.2.
    flow += 2 * b.taker_buy_quote_volume - b.quote_volume;
    volume += b.quote_volume;
  }
  // No volume in the range gives no share.
  if (!(volume > 0)) return std::nullopt;
  return flow / volume;
}

void two_sided(detect::Flags& flags, const char* high, const char* low, const std::optional<double>& v, double hi_at,
               double lo_at) {
  // An absent value sets neither flag; otherwise both keys are written, and a value between the
  // thresholds makes both false. Both bounds are inclusive.
  if (!v) return;
  flags[high] = *v >= hi_at;
  flags[low] = *v <= lo_at;
}

std::string dir_name(detect::Dir d) { return d == detect::Dir::up ? "up" : "down"; }

json footprint_block(const WindowCtx& ctx, const Coin& coin, const CoinData& data, int64_t t0, int64_t start,
                     const std::optional<detect::Move>& move, detect::Flags& flags) {
  if (!ctx.footprint) return {{"status", "off"}};
  if (t0 < ctx.now_ms - kFpHorizonMs) return {{"status", "too_old"}, {"note", "Binance serves trades for about the last 2 days"}};
  // The window's end: six minutes past the move's end, or the start itself when there is no move.
  const int64_t e = move ? move->end + kAfterMoveMs : start;
  // Takes the first fetched segment that covers all of [t0, e].
  auto seg = std::find_if(data.fp.begin(), data.fp.end(), [&](const FpSeg& s) { return s.from <= t0 && s.to >= e; });
  if (seg == data.fp.end()) return {{"status", "error"}, {"note", "no trades fetched for this window"}};

  json signals = json::array();
  for (const auto& s : seg->signals) {
    auto t = s.is_object() && s.contains("t") ? exact_i64(s["t"]) : std::nullopt;
    // Keeps only signals with an integer time in [t0, e).
    if (t && *t >= t0 && *t < e) signals.push_back(s);
  }
  const bool measured = seg->status == "ok" || seg->status == "truncated";
  // The footprint flags are written only when trades were measured up to one minute before the
  // start; otherwise they are left out of the map, not set to false.
  if (measured && seg->covered_to >= start - kMin) {
    for (const char* kind : {"exhaustion", "absorption", "stacked_imbalance"}) {
      for (const char* side : {"bull", "bear"}) {
        bool seen = false;
        for (const auto& s : signals)
          seen = seen || (exact_i64(s["t"]).value_or(start) < start && s.value("kind", "") == kind && s.value("side", "") == side);
        flags[std::string("fp:") + kind + ":" + side] = seen;
      }
    }
  }
  std::string status = seg->status;
  // A truncated segment that still reaches within one minute of `e` is reported as ok.
  if (status == "truncated" && seg->covered_to >= e - kMin) status = "ok";
  return {{"status", status},
          {"note", seg->note},
          {"to", e},
          {"covered_to", std::min(e, seg->covered_to)},
          {"trades", seg->trades},
          {"group", seg->group},
          {"tick", num(coin.tick)},
          {"signals", std::move(signals)}};
}

}  // namespace

double round_to(double v, int decimals) {
  if (!std::isfinite(v)) return v;
  const double scale = std::pow(10.0, decimals);
  const double scaled = v * scale;
  // Just below the int64 limit; a double this large has no fractional part anyway.
  if (std::fabs(scaled) >= 9e18) return v;  // beyond what the rounding can hold: already whole at this scale
  // Example: round_to(12.3456, 2) scales to 1234.56, rounds to 1235 and gives 12.35.
  return static_cast<double>(base::round_half_away(scaled)) / scale;
}

std::optional<double> rsi_1h(const std::vector<detect::Bar>& hours, const std::vector<detect::Bar>& minutes, int64_t t) {
  const detect::Bar* now = closed_minute(minutes, t);
  if (!now) return std::nullopt;
  std::vector<double> values = closed_hours(hours, t);
  // The closed hourly closes, then the latest closed minute's close standing in for the hour still
  // open.
  values.push_back(now->close);
  // Needs 15 values, that is 14 changes.
  if (values.size() < 15) return std::nullopt;
  double gains = 0, losses = 0;
  // The first 14 changes are averaged plainly; each later change is blended in with a weight of
  // 1/14.
  for (size_t i = 1; i <= 14; ++i) {
    const double d = values[i] - values[i - 1];
    if (d > 0) gains += d;
    else losses -= d;
  }
  double avg_gain = gains / 14, avg_loss = losses / 14;
  for (size_t i = 15; i < values.size(); ++i) {
    const double d = values[i] - values[i - 1];
    avg_gain = (avg_gain * 13 + std::max(d, 0.0)) / 14;
    avg_loss = (avg_loss * 13 + std::max(-d, 0.0)) / 14;
  }
  // No losses gives 100, even when there were no gains either.
  if (avg_loss == 0) return 100.0;
  return 100 - 100 / (1 + avg_gain / avg_loss);
}

std::optional<double> rv_1h(const std::vector<detect::Bar>& hours, int64_t t) {
  std::vector<double> closes = closed_hours(hours, t);
  // Keeps the last 25 closes, which gives at most 24 hourly log returns.
  if (closes.size() > 25) closes.erase(closes.begin(), closes.end() - 25);
  std::vector<double> returns;
  for (size_t i = 1; i < closes.size(); ++i)
    if (closes[i - 1] > 0 && closes[i] > 0) returns.push_back(std::log(closes[i] / closes[i - 1]));
  if (returns.size() < 6) return std::nullopt;
  double mean = 0;
  for (double r : returns) mean += r;
  mean /= static_cast<double>(returns.size());
  double sq = 0;
  for (double r : returns) sq += (r - mean) * (r - mean);
  // Sample standard deviation (divided by n - 1), scaled by the constant and by 100.
  return std::sqrt(sq / static_cast<double>(returns.size() - 1)) * 93.59487165438073 * 100;
}

Measured window(const WindowCtx& ctx, const Coin& coin, const CoinData& data, int64_t start,
                        const std::optional<detect::Move>& move, const std::vector<detect::Move>& run_moves) {
  Measured out;
  detect::Flags& flags = out.flags;
  const auto& m1 = data.m1;
  const int64_t t0 = start - kPreWindowMs;
  // With a move, t1 is at least one minute past its end and at most 31 minutes past it, following
  // `data_end` in between; without a move it is the start. Example: data_end 10 minutes after the
  // end gives t1 = end + 10 minutes.
  const int64_t t1 = move ? std::min(std::max(move->end + kMin, ctx.data_end), move->end + 31 * kMin) : start;

  double avg24 = 0;
  size_t day_bars = 0;
  for (const auto& b : m1) {
    // avg24 is the mean quote volume per minute bar over the day before t0, or 0 when that day has
    // no bars.
    if (b.t >= t0 - kDay && b.t < t0) {
      avg24 += b.quote_volume;
      ++day_bars;
    }
  }
  avg24 = day_bars ? avg24 / static_cast<double>(day_bars) : 0;
  auto first = std::find_if(m1.begin(), m1.end(), [&](const detect::Bar& b) { return b.t >= t0; });
  // The reference for each candle's percent change is the open of the first minute at or after t0.
  const double ref = first != m1.end() ? first->open : 0;

  // Price candles of five minutes.
  json price = json::array();
  // Walks five-minute slots from t0 up to t1, always at least one; slots without bars produce no
  // candle.
  for (int64_t cursor = t0; cursor < std::max(t0 + kMin, t1); cursor += kSlot) {
    std::optional<json> candle;
    for (const auto& b : m1) {
      if (b.t < cursor || b.t >= cursor + kSlot) continue;
      // The first bar in the slot opens the candle. High and low stay raw doubles while bars are
      // folded in, because reading a null back with `get<double>` would throw; they pass through
      // `num` only afterwards.
      if (!candle) candle = json{{"t", cursor}, {"o", num(b.open)}, {"h", b.high}, {"l", b.low}};
      (*candle)["h"] = std::max((*candle)["h"].get<double>(), b.high);
      (*candle)["l"] = std::min((*candle)["l"].get<double>(), b.low);
      (*candle)["c"] = b.close;
    }
    if (!candle) continue;
    const double c = (*candle)["c"].get<double>();
    for (const char* k : {"h", "l", "c"}) (*candle)[k] = num((*candle)[k].get<double>());
    (*candle)["pct"] = ref > 0 ? num(round_to((c / ref - 1) * 100, 2)) : json(0.0);
    price.push_back(std::move(*candle));
  }

  // Market snapshots every ten minutes, the last at t1.
  const auto oi_t0 = value_at(data.oi, t0);
  json market = json::array();
  // Steps ten minutes from t0, with the last step clamped to t1, so the last snapshot lands
  // exactly on t1. Example: t1 = t0 + 25 minutes gives snapshots at 0, 10, 20 and 25 minutes.
  // There is always at least the one at t0.
  for (int64_t t = t0;; t = std::min(t1, t + kSnapshot)) {
    double vol = 0;
    // Quote volume of the ten minute bars before the snapshot's time.
    for (const auto& b : m1)
      if (b.t >= t - kSnapshot && b.t < t) vol += b.quote_volume;
    const auto mark = close_at(data.mark, t);
    const auto index = close_at(data.index, t);
    std::optional<double> basis;
    if (mark && index && *index > 0) basis = (*mark / *index - 1) * 100;
    const auto oi = value_at(data.oi, t);
    market.push_back({{"t", t},
                      {"price", num(price_at(m1, t))},
                      {"oi_usd", num(rounded(oi, 0))},
                      {"oi_change_pct", num(rounded(change_pct(oi, oi_t0), 2))},
                      {"glsr", num(rounded(value_at(data.glsr, t), 4))},
                      {"ttar", num(rounded(value_at(data.ttar, t), 4))},
                      {"ttpr", num(rounded(value_at(data.ttpr, t), 4))},
                      {"taker", num(rounded(value_at(data.taker, t), 4))},
                      {"funding", num(rate_at(data.funding, t))},
                      {"basis_pct", num(rounded(basis, 4))},
                      {"vol_x", avg24 > 0 ? num(round_to(vol / (avg24 * 10), 2)) : json(nullptr)},
                      {"rsi_1h", num(rounded(rsi_1h(data.h1, m1, t), 2))},
                      {"rv_1h", num(rounded(rv_1h(data.h1, t), 2))}});
    if (t >= t1) break;
  }

  // Values at the start and the flags of market data.
  const auto oi_change = change_pct(value_at(data.oi, start), oi_t0);
  const auto glsr = value_at(data.glsr, start);
  const auto ttpr = value_at(data.ttpr, start);
  const auto funding = rate_at(data.funding, start);
  const auto rsi = rsi_1h(data.h1, m1, start);
  std::optional<double> taker_pre;
  {
    double sum = 0;
    size_t n = 0;
    for (const auto& p : data.taker)
      if (p.t >= t0 && p.t < start) sum += p.value, ++n;
    if (n) taker_pre = sum / static_cast<double>(n);
  }
  json mcap = nullptr;
  if (ctx.mcaps.is_object()) {
    const std::string base = bt::metric_data::CoinMeta::from_symbol(coin.symbol).base;
    // The market cap is looked up by the coin's base name and stays null when it is not listed.
    if (auto it = ctx.mcaps.find(base); it != ctx.mcaps.end()) mcap = *it;
  }
  out.object["at_start"] = {{"oi_change_pct", num(rounded(oi_change, 2))},
                            {"funding", num(funding)},
                            {"glsr", num(rounded(glsr, 4))},
                            {"ttpr", num(rounded(ttpr, 4))},
                            {"taker_pre", num(rounded(taker_pre, 4))},
                            {"rsi_1h", num(rounded(rsi, 2))},
                            {"vol_avg_min_usd", num(round_to(avg24, 0))},
                            {"mcap_now", mcap}};

  // Example: an open interest change of exactly 2.0 percent sets oi_up true and oi_down false.
  two_sided(flags, "oi_up", "oi_down", oi_change, 2.0, -2.0);
  two_sided(flags, "ls_high", "ls_low", glsr, 2.5, 0.8);
  two_sided(flags, "top_ls_high", "top_ls_low", ttpr, 2.5, 0.8);
  two_sided(flags, "taker_buy", "taker_sell", taker_pre, 1.3, 0.77);
  two_sided(flags, "funding_high", "funding_low", funding, 0.0005, -0.0005);
  two_sided(flags, "rsi_high", "rsi_low", rsi, 70, 30);
  {
    bool any = false, spike = false;
    for (const auto& b : m1) {
      if (b.t < t0 || b.t >= start) continue;
      any = true;
      if (b.quote_volume >= 5 * avg24) {
        spike = true;
        break;
      }
    }
    // vol_spike is written only when there is a daily average and at least one bar before the
    // start; it is true when any such bar reaches five times the average.
    if (avg24 > 0 && any) flags["vol_spike"] = spike;
  }
  const auto perp_share = net_share(m1, t0, start);
  const auto spot_share = data.spot_m1 ? net_share(*data.spot_m1, t0, start) : std::nullopt;
  two_sided(flags, "perp_net_buy", "perp_net_sell", perp_share, 0.05, -0.05);
  two_sided(flags, "spot_net_buy", "spot_net_sell", spot_share, 0.05, -0.05);
  json divergence = nullptr;
  // Divergence needs both shares; otherwise it stays null and no flag is set.
  if (perp_share && spot_share) {
    // The signs must differ and both shares must reach 0.05 in size, so a share near zero never
    // counts.
    const bool d = std::signbit(*perp_share) != std::signbit(*spot_share) && std::fabs(*perp_share) >= 0.05 &&
                   std::fabs(*spot_share) >= 0.05;
    flags["cvd_divergence"] = d;
    divergence = d;
  }

  // The CVD runs at least up to the start.
  const int64_t cvd_to = std::max(t1, start);
  out.object["cvd"] = {{"t0", t0},
                       {"step", kMin},
                       {"perp", detect::cum_cvd(m1, t0, cvd_to)},
                       {"spot", data.spot_m1 ? json(detect::cum_cvd(*data.spot_m1, t0, cvd_to)) : json(nullptr)},
                       {"spot_symbol", data.spot_m1 ? json(data.spot_symbol) : json(nullptr)},
                       {"perp_net_pre", num(rounded(perp_share, 4))},
                       {"spot_net_pre", num(rounded(spot_share, 4))},
                       {"divergence", divergence}};
  // Runs after the market flags and adds its fp:* flags to the same map.
  out.object["footprint"] = footprint_block(ctx, coin, data, t0, start, move, flags);
  out.object["symbol"] = coin.symbol;
  out.object["start"] = start;
  out.object["t0"] = t0;
  out.object["t1"] = t1;
  out.object["price"] = std::move(price);
  out.object["market"] = std::move(market);

  if (ctx.db) {
    // The context gets pointers into `data`, `run_moves` and `ctx`, so all three must outlive this
    // call.
    ContextInput in{coin.symbol, start, t1, &data.earlier_moves, &run_moves, &ctx.unlocks, ctx.unlocks_ready};
    Context c = window_context(*ctx.db, in);
    out.object["onchain"] = std::move(c.onchain);
    out.object["unlocks"] = std::move(c.unlocks);
    flags.merge(c.flags);
  }

  if (move) {
    out.object["dir"] = dir_name(move->dir);
    out.object["end"] = move->end;
    out.object["peak"] = move->peak;
    out.object["from"] = num(move->from);
    out.object["to"] = num(move->to);
    out.object["pct"] = num(round_to(move->pct, 2));
    // Whole minutes rounded down, but never less than 1.
    out.object["minutes"] = std::max<int64_t>(1, (move->end - move->start) / kMin);
    // The id joins the symbol and the move's start in whole seconds.
    out.object["id"] = coin.symbol + "-" + std::to_string(move->start / 1000);
  }
  return out;
}

}  // namespace tw::analyzer
