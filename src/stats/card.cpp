/*
 * Builds the JSON card for one symbol from its Quantities: labelled rows, a weighted stress score
 * with its parts, and short narrative sentences. derive computes the ratios the rows share, while
 * stress and narrative recompute the figures they need from the same inputs. A missing input
 * leaves a row's value null, drops a stress component or skips a sentence. Traditional symbols
 * omit the rows that need market-cap or supply data.
 */
#include "stats/card.h"

#include "base/num.h"
#include "json/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tw::stats {

namespace {

using nlohmann::json;

constexpr double kLn2 = 0.6931471805599453;

struct Derived {
  std::optional<double> vol_ratio;
  std::optional<double> funding_ann;
  std::optional<double> diverge;
  std::optional<double> fdv_mcap;
  std::optional<double> oi_mcap;
};

// Each ratio is set only when its inputs exist and the divisor is positive; for example, futures
// volume 300 over a weekly median of 200 gives a vol_ratio of 1.5.
Derived derive(const Quantities& q) {
  Derived d;
  if (q.fut_vol && q.wk_med && *q.wk_med > 0) d.vol_ratio = *q.fut_vol / *q.wk_med;
  // Three settlements a day for 365 days, so 0.01 per 8 h becomes 10.95.
  if (q.funding8) d.funding_ann = *q.funding8 * 3 * 365;
  if (q.positioning && q.positioning->global_account_ls > 0 && q.positioning->top_position_ls > 0)
    d.diverge = std::log(q.positioning->global_account_ls / q.positioning->top_position_ls);
  if (q.fdv && q.mcap && *q.mcap > 0) d.fdv_mcap = *q.fdv / *q.mcap;
  // Expressed as a percent: OI of 50 against a market cap of 1000 gives 5.
  if (q.mcap && *q.mcap > 0 && q.oi && *q.oi > 0) d.oi_mcap = *q.oi / *q.mcap * 100;
  return d;
}

// Each ratio comes from a request of its own, and one that failed reads as 0: a long/short or
// buy/sell ratio is above 0, so anything else is shown as no value rather than as an extreme.
std::optional<double> ratio(const Quantities& q, double adapters::Positioning::*field) {
  // The member pointer picks which Positioning ratio to read, so one helper serves all four rows.
  if (!q.positioning) return std::nullopt;
  const double v = (*q.positioning).*field;
  // Written as !(v > 0) so that NaN also becomes no value.
  if (!(v > 0)) return std::nullopt;
  return v;
}

void add_component(json& list, std::string_view name, double weight, std::optional<double> sub,
                   std::string_view desc) {
  if (!sub) return;
  // A NaN sub-score counts as 0, and any other is held to 0..1 before it is scaled to a 0..100
  // integer; for example, 1.4 scores 100 and 0.237 scores 24.
  const double clamped = std::isnan(*sub) ? 0.0 : std::clamp(*sub, 0.0, 1.0);
  list.push_back(json{{"name", name},
                      {"weight", weight},
                      {"score", base::round_half_away(clamped * 100)},
                      {"desc", desc}});
}

void say(json& list, std::string_view tone, std::string text) {
  list.push_back(json{{"tone", tone}, {"text", std::move(text)}});
}

}  // namespace

json row(std::string_view key, std::string_view label, std::optional<double> value, std::string_view unit,
         std::string_view tag, std::string_view note) {
  // Infinite or NaN values go out as null, so the page treats them as missing.
  json v = (value && std::isfinite(*value)) ? json(*value) : json(nullptr);
  return json{{"key", key}, {"label", label}, {"value", std::move(v)},
              {"unit", unit}, {"tag", tag},     {"note", note}};
}

json rows(const Quantities& q, bool traditional) {
  const Derived d = derive(q);
  const bool crypto = !traditional;
  const char* coin_note = "CoinGecko, cached daily";
  const char* ls_note = "Binance futures data, 5m";
  // A symbol that settles at another interval than 8 h has its rates restated per 8 h; the note says so.
  const std::string settles = q.funding_interval_h && *q.funding_interval_h != 8
                                  ? fmt::format(", settles every {}h, shown per 8h", *q.funding_interval_h)
                                  : std::string();
  json out = json::array();
  // add fixes the output order and skips rows that are not shown for this class; a shown row with
  // no value still appears, with a null value.
  auto add = [&](bool shown, std::string_view key, std::string_view label, std::optional<double> value,
                 std::string_view unit, std::string_view tag, std::string_view note) {
    if (shown) out.push_back(row(key, label, value, unit, tag, note));
  };
  add(crypto, "mcap", "Market Cap", q.mcap, "usd", "APPROX", coin_note);
  add(crypto, "fdv", "FDV", q.fdv, "usd", "APPROX", coin_note);
  add(crypto, "fdv_mcap", "FDV / MCap", d.fdv_mcap, "x", "DERIVED", "FDV ÷ market cap");
  add(crypto, "supply", "Circ. supply % of max", q.supply, "%", "APPROX", "CoinGecko (max, else total supply)");
  add(true, "oi", "Open interest (all venues)", q.oi, "usd", "EXACT", "sum of polled venue OI, USD-normalised");
  add(crypto, "oi_mcap", "OI / MCap", d.oi_mcap, "%", "DERIVED", "OI ÷ market cap");
  add(true, "oi_chg", "OI change 24h", q.oi_chg, "%", "DERIVED", "from our polled/bootstrapped OI series");
  add(true, "fut_vol", "Futures volume 24h", q.fut_vol, "usd", "EXACT", "Binance USDT-M");
  add(true, "spot_vol", "Spot volume 24h", q.spot_vol, "usd", "EXACT", "Binance spot");
  add(true, "wk_med", "Weekly volume median (7d)", q.wk_med, "usd", "DERIVED", "median of 7 closed daily futures volumes");
  add(true, "vol_ratio", "24h Vol / Weekly median", d.vol_ratio, "x", "DERIVED", "");
  // The settles suffix goes only on the two funding rows whose figures are stated per 8 h.
  add(true, "funding8", "Funding (8h)", q.funding8, "%", "EXACT", "Binance last funding rate" + settles);
  add(true, "funding_ann", "Funding annualised", d.funding_ann, "%", "DERIVED", "8h × 3 × 365");
  add(true, "funding7d", "Funding 7d avg (8h)", q.funding7d, "%", "DERIVED", "mean of settled rates" + settles);
  add(true, "basis", "Basis (mark vs index)", q.basis, "%", "EXACT", "Binance premium index");
  add(true, "global_ls", "Global L/S (accounts)", ratio(q, &adapters::Positioning::global_account_ls), "", "EXACT",
      ls_note);
  add(true, "top_pos_ls", "Top trader L/S (position)", ratio(q, &adapters::Positioning::top_position_ls), "", "EXACT",
      ls_note);
  add(true, "top_acc_ls", "Top trader L/S (account)", ratio(q, &adapters::Positioning::top_account_ls), "", "EXACT",
      ls_note);
  add(true, "taker", "Taker buy/sell ratio", ratio(q, &adapters::Positioning::taker_buy_sell), "", "EXACT", ls_note);
  add(true, "diverge", "Crowd vs smart-money divergence", d.diverge, "ln", "DERIVED",
      "ln(global L/S ÷ top-trader position L/S); >0 = crowd more long than smart money");
  add(true, "rsi", "RSI (14, 1h)", q.rsi, "", "DERIVED", "Wilder RSI on Binance 1h closes");
  add(true, "rv", "Realised vol 24h (ann.)", q.rv, "%", "DERIVED", "stdev of 24 hourly log returns, annualised");
  add(crypto, "ath", "ATH", q.ath, "usd", "APPROX", coin_note);
  add(crypto, "ath_chg", "% from ATH", q.ath_chg, "%", "APPROX", coin_note);
  add(true, "chg24", "Price change 24h", q.chg24, "%", "EXACT", "Binance 24h ticker");
  return out;
}

// The bands are half-open: 24 is Calm, 25 is Normal, and 80 or above is Extreme.
std::string_view stress_label(int64_t score) {
  if (score < 25) return "Calm";
  if (score < 45) return "Normal";
  if (score < 65) return "Elevated";
  if (score < 80) return "Stressed";
  return "Extreme";
}

json stress(const Quantities& q) {
  json components = json::array();
  // when calls value only when present is true, so each lambda may dereference the optionals its
  // condition has checked.
  auto when = [](bool present, auto value) { return present ? std::optional<double>(value()) : std::nullopt; };

  // Each sub-score is a ratio to the level that scores full; for example, funding of 0.05 per 8 h
  // annualises to 54.75, giving 0.5475 and a score of 55.
  add_component(components, "Funding extremity", 2.0,
                when(q.funding8.has_value(), [&] { return std::abs(*q.funding8 * 3 * 365) / 100; }),
                "|annualised funding| vs 100%");
  add_component(components, "Leverage (OI/MCap)", 2.0,
                when(q.mcap && *q.mcap > 0 && q.oi && *q.oi > 0, [&] { return (*q.oi / *q.mcap * 100) / 8; }),
                "OI as % of market cap vs 8%");
  // An OI change of -10% gives 0.5, so a score of 50.
  add_component(components, "OI momentum", 1.5, when(q.oi_chg.has_value(), [&] { return std::abs(*q.oi_chg) / 20; }),
                "|24h OI change| vs 20%");
  // A basis of 0.25% either way gives 0.5; 0.5% scores full.
  add_component(components, "Basis dislocation", 1.0, when(q.basis.has_value(), [&] { return std::abs(*q.basis) * 2; }),
                "|mark-index| vs 0.5%");
  add_component(components, "Crowding (L/S)", 1.5,
                when(q.positioning && q.positioning->global_account_ls > 0,
                     [&] { return std::abs(std::log(q.positioning->global_account_ls)) / kLn2; }),
                "|ln(global L/S)| vs ln 2");
  // Volume at or below the median gives 0 or less, which is clamped to 0; three times the median
  // reaches 1.
  add_component(components, "Volume spike", 1.0,
                when(q.fut_vol && q.wk_med && *q.wk_med > 0, [&] { return (*q.fut_vol / *q.wk_med - 1) * 0.5; }),
                "24h volume vs weekly median");
  // An RSI of 75 or 25 scores 100, and 62.5 scores 50.
  add_component(components, "RSI extremity", 1.0, when(q.rsi.has_value(), [&] { return std::abs(*q.rsi - 50) / 25; }),
                "distance from 50 vs 25");

  // The score is the weighted mean of the rounded component scores present, so missing inputs
  // neither lower nor raise it; for example, funding 55 (weight 2) and RSI 100 (weight 1) give 70,
  // Stressed. With no component present the score is 0.
  double w = 0;
  double s = 0;
  for (const auto& c : components) {
    w += c["weight"].get<double>();
    s += c["weight"].get<double>() * c["score"].get<double>();
  }
  const int64_t score = w > 0 ? base::round_half_away(s / w) : 0;
  return json{{"score", score}, {"label", stress_label(score)}, {"components", std::move(components)}};
}

json narrative(const Quantities& q) {
  json out = json::array();

  // Only a price move beyond 0.5% together with an OI move beyond 1% is read, so both signs are
  // non-zero and exactly one of the four sentences is said.
  if (q.chg24 && q.oi_chg && std::abs(*q.chg24) > 0.5 && std::abs(*q.oi_chg) > 1.0) {
    const double p = *q.chg24;
    const double o = *q.oi_chg;
    if (p > 0 && o > 0)
      say(out, "bull",
          fmt::format("Price {:+.1f}% with OI {:+.1f}%: new longs are entering — trend backed by fresh positioning.", p, o));
    else if (p > 0 && o < 0)
      say(out, "warn",
          fmt::format("Price {:+.1f}% while OI {:+.1f}%: rally looks like short covering rather than new demand.", p, o));
    else if (p < 0 && o > 0)
      say(out, "bear", fmt::format("Price {:+.1f}% with OI {:+.1f}%: new shorts / trapped longs — pressure building.", p, o));
    else if (p < 0 && o < 0)
      say(out, "warn",
          fmt::format("Price {:+.1f}% and OI {:+.1f}%: deleveraging / long liquidation, positioning is being cleared.", p,
                      o));
  }

  // A basis beyond 0.05% either way gets a sentence, whose tone follows its sign.
  if (q.basis && std::abs(*q.basis) > 0.05) {
    const bool premium = *q.basis > 0;
    say(out, premium ? "bull" : "bear",
        fmt::format("Perp trades at a {} of {:.3f}% to index ({}).", premium ? "premium" : "discount", std::abs(*q.basis),
                    premium ? "leveraged longs paying up" : "shorts dominating"));
  }

  // The threshold is on the annualised rate: 30% is about 0.0274% per 8 h.
  if (q.funding8 && std::abs(*q.funding8 * 3 * 365) > 30) {
    const double f = *q.funding8;
    say(out, "warn",
        fmt::format("Funding {:+.4f}%/8h ({:+.0f}% annualised): {} are crowded and paying.", f, f * 3 * 365,
                    f > 0 ? "longs" : "shorts"));
  }

  if (q.rsi) {
    // An RSI of exactly 70 or 30 gives no sentence.
    if (*q.rsi > 70) say(out, "warn", fmt::format("RSI(14,1h) {:.0f}: overbought.", *q.rsi));
    else if (*q.rsi < 30) say(out, "warn", fmt::format("RSI(14,1h) {:.0f}: oversold.", *q.rsi));
  }

  if (q.positioning && q.positioning->global_account_ls > 0 && q.positioning->top_position_ls > 0) {
    const double g = q.positioning->global_account_ls;
    const double t = q.positioning->top_position_ls;
    const double d = std::log(g / t);
    // 0.15 on the log scale is roughly a 16% gap between the two ratios.
    if (std::abs(d) > 0.15)
      say(out, "warn",
          fmt::format("Crowd vs smart money diverge: retail L/S {:.2f} vs top-trader position L/S {:.2f} — {}.", g, t,
                      d > 0 ? "crowd is more long than the big accounts" : "crowd is more short than the big accounts"));
  }

  if (q.fut_vol && q.wk_med && *q.wk_med > 0) {
    const double r = *q.fut_vol / *q.wk_med;
    // Volume at or below 1.8 times the median gives no sentence.
    if (r > 1.8) say(out, "warn", fmt::format("24h futures volume is {:.1f}× the weekly median — unusual activity.", r));
  }

  // The list is never empty: when nothing else applies, this neutral sentence with an empty tone
  // is given.
  if (out.empty()) say(out, "", "No notable imbalances in derivatives positioning right now.");
  return out;
}

json build_card(std::string_view symbol, const std::optional<std::string>& traditional_class, const Quantities& q,
                int64_t ts, bool baseline_ok) {
  // price falls back to 0.0 when it is not finite, unlike rows, which use null; class is null for
  // crypto, and its presence is what selects the traditional row set.
  return json{{"symbol", symbol},
              {"class", traditional_class ? json(*traditional_class) : json(nullptr)},
              {"price", std::isfinite(q.price) ? json(q.price) : json(0.0)},
              {"rows", rows(q, traditional_class.has_value())},
              {"stress", stress(q)},
              {"narrative", narrative(q)},
              {"ts", ts},
              {"baseline_ok", baseline_ok}};
}

}  // namespace tw::stats
