/*
 * Derives what an analysis card shows from a gathered Data record. calculate_ratios fills the
 * ratios, two boolean indicators and the stress score in place; metrics turns the record into the
 * card's JSON; build_diagnostic_flags turns it into ordered sentences with a colour each. The last
 * two read fields the first fills (composite_score, divergence_flag, volume_spike_flag,
 * volume_24h_median_ratio), so calculate_ratios must run first. The texts use the jsfmt
 * formatters.
 */
#include "control/analysis_metrics.h"

#include "control/jsfmt.h"

#include <cmath>

namespace tw::control::analysis {

namespace {

using jsfmt::fmt_pct;
using jsfmt::fmt_ratio;
using jsfmt::fmt_usd;
using jsfmt::to_fixed;

// A safe denominator: present, non-zero and not NaN.
bool usable(const std::optional<double>& v) { return v && *v != 0 && !std::isnan(*v); }
// Present and not NaN; zero counts.
bool number(const std::optional<double>& v) { return v && !std::isnan(*v); }
// Lets a missing or NaN volume add nothing to a sum.
double or_zero(const std::optional<double>& v) { return number(v) ? *v : 0.0; }

// The top traders' ratio: by position when there is one, else by account.
std::optional<double> top_of(const Data& d) {
  // The position ratio is chosen whenever it is present, even if it is NaN.
  return d.top_trader_position_ratio ? d.top_trader_position_ratio : d.top_trader_account_ratio;
}

// A present value passing the test (a NaN never does).
template <class F>
bool holds(const std::optional<double>& v, F test) {
  // Any comparison with a NaN is false, so a NaN value never passes a rule's threshold.
  return v && test(*v);
}

std::string_view color_name(FlagColor c) {
  switch (c) {
    case FlagColor::red: return "red";
    case FlagColor::yellow: return "yellow";
    case FlagColor::green: return "green";
    case FlagColor::blue: return "blue";
    case FlagColor::none: return "none";
  }
  // Reached only for a value outside the enum's five names.
  return "none";
}

}  // namespace

void calculate_ratios(Data& d) {
  // Open interest as a percentage of market cap: 2.5e9 / 1e10 * 100 = 25. Only the divisor must be
  // usable.
  if (d.open_interest_usd && usable(d.market_cap)) d.oi_market_cap_ratio = *d.open_interest_usd / *d.market_cap * 100;
  if (d.futures_volume_usd && usable(d.spot_volume_usd)) d.futures_spot_volume_ratio = *d.futures_volume_usd / *d.spot_volume_usd;
  // The 24h volume is spot plus futures, a missing side counting as zero: (100 + 300) / 200 = 2
  // sets the spike flag, since 2 is the threshold. With both sides missing neither the ratio nor
  // the flag is set.
  if (usable(d.weekly_volume_median_usd)) {
    const double sum = or_zero(d.spot_volume_usd) + or_zero(d.futures_volume_usd);
    if (sum > 0) {
      d.volume_24h_median_ratio = sum / *d.weekly_volume_median_usd;
      d.volume_spike_flag = *d.volume_24h_median_ratio >= 2;
    }
  }
  if (d.funding_rate_8h) {
    // Three 8h periods a day: 0.01 gives 0.03 a day and 10.95 a year.
    d.daily_funding_cost_pct = *d.funding_rate_8h * 3;
    d.annualized_funding_cost_pct = *d.funding_rate_8h * 3 * 365;
  }
  // Set, true or false, only when both ratios exist: global 0.7 with top 1.3 is true; global 1.0
  // is false.
  if (d.global_long_short_ratio && top_of(d)) d.divergence_flag = *d.global_long_short_ratio < 0.8 && *top_of(d) > 1.2;
  if (d.fdv && usable(d.market_cap)) d.fdv_mcap_ratio = *d.fdv / *d.market_cap;
  if (d.circulating_supply) {
    // The max supply when usable, else the total: 50 circulating of 200 total gives 25.
    std::optional<double> denominator = usable(d.max_supply) ? d.max_supply : d.total_supply;
    if (usable(denominator)) d.circulating_pct_of_max = *d.circulating_supply / *denominator * 100;
  }

  // The stress score: each component with an input adds its maximum and its points. fmin and fmax
  // return the other operand for a NaN, so a NaN ratio, rate or basis scores full points.
  double points = 0, maximum = 0;
  // Reset first so a second call on the same record does not add up.
  d.stress_inputs = 0;
  d.stress_missing.clear();
  auto part = [&](double max, double got) {
    maximum += max;
    points += got;
  };
  // A component takes part with its input; without one it is named as missing.
  auto component = [&](bool has_input, const char* name) {
    if (has_input) ++d.stress_inputs;
    else d.stress_missing.emplace_back(name);
    return has_input;
  };
  if (component(d.oi_market_cap_ratio.has_value(), "open interest / market cap"))
    part(20, std::fmin(*d.oi_market_cap_ratio / 20 * 10, 20));
  // An 8h rate of 0.05 in either direction scores 10, 0.1 scores the full 20; 0.025 scores 5.
  if (component(d.funding_rate_8h.has_value(), "funding")) part(20, std::fmin(std::fabs(*d.funding_rate_8h) / 0.05 * 10, 20));
  if (component(d.fdv_mcap_ratio.has_value(), "dilution"))
    part(15, std::fmin(std::fmax(*d.fdv_mcap_ratio - 1, 0) * 0.5 * 15, 15));
  // The component has an input with either the global ratio or an extreme, but scores only when an
  // extreme is set.
  if (component(d.global_long_short_ratio || d.ratio_extreme, "long/short extreme")) part(15, d.ratio_extreme ? 15 : 0);
  const bool crowd = component(d.divergence_flag.has_value(), "crowd vs top traders");
  // The crowd's 15 counts toward the maximum even without an input; an empty optional never equals
  // true, so it then scores 0.
  part(15, d.divergence_flag == true ? 15 : 0);
  if (component(d.basis_pct.has_value(), "basis")) {
    const double b = *d.basis_pct;
    // Backwardation weighs double: a basis of 0.3 and one of -0.15 each score 7.5, 0.6 and -0.3
    // the full 15.
    part(15, std::fmin(std::fabs(b) / (b < 0 ? 0.15 : 0.3) * 7.5, 15));
  }
  // Only the crowd's maximum (always counted) or the crowd alone: no reading at all.
  if (d.stress_inputs - (crowd ? 1 : 0) > 0 && maximum > 0) {
    // Rounded half up and capped: 22.35 of 30 is 74.5 % and becomes 75.
    const double score = std::fmin(std::floor(points / maximum * 100 + 0.5), 100);
    d.composite_score = score;
    // 75 and up, 50 and up and 25 and up pick the first three labels; anything lower gets the calm
    // one.
    if (score >= 75) d.composite_label = "Extreme \xE2\x80\x94 crowded & stretched";
    else if (score >= 50) d.composite_label = "Elevated \xE2\x80\x94 watch closely";
    else if (score >= 25) d.composite_label = "Moderate";
    else d.composite_label = "Calm \xE2\x80\x94 low leverage stress";
  }
}

nlohmann::json metrics(const Data& d) {
  nlohmann::json m = nlohmann::json::object();
  // Each entry pairs a JSON key with a pointer to a Data member; absent values are left out, NaN
  // or infinite ones written as null.
  for (const auto& [name, field] : kNumberFields) {
    const auto& v = d.*field;
    if (!v) continue;
    m[std::string(name)] = std::isfinite(*v) ? nlohmann::json(*v) : nlohmann::json(nullptr);
  }
  if (d.volume_spike_flag) m["volume_spike_flag"] = *d.volume_spike_flag;
  if (d.divergence_flag) m["divergence_flag"] = *d.divergence_flag;
  if (d.funding_flip) m["funding_flip"] = *d.funding_flip;
  if (d.ratio_extreme) m["ratio_extreme"] = *d.ratio_extreme;
  if (d.composite_label) m["composite_label"] = *d.composite_label;
  // Always written, even with no input, so the card can say what the score lacks.
  m["stress_inputs"] = {{"used", d.stress_inputs}, {"total", kStressComponents}, {"missing", d.stress_missing}};
  m["warnings"] = d.warnings;
  return m;
}

nlohmann::json Flag::to_json() const {
  // Blue, green and none all map to "info".
  const char* severity = color == FlagColor::red ? "bad" : color == FlagColor::yellow ? "warn" : "info";
  return {{"color", color_name(color)}, {"rule", rule}, {"severity", severity}, {"text", text}};
}

std::vector<Flag> build_diagnostic_flags(const Data& d) {
  std::vector<Flag> flags;
  // Flag's fields are ordered text, rule, colour, so the brace list must keep that order.
  auto add = [&](const char* rule, FlagColor color, std::string text) { flags.push_back({std::move(text), rule, color}); };
  const std::string dash = " \xE2\x80\x94 ";
  const auto top = top_of(d);

  if (d.divergence_flag == true)
    add("squeeze_setup", FlagColor::red,
        "SQUEEZE SETUP: retail/global accounts are net SHORT (" + fmt_ratio(d.global_long_short_ratio) +
            ") while top traders are net LONG (" + fmt_ratio(top) +
            "). A move against retail positioning could trigger a short squeeze.");
  // Strictly above 20, so a ratio of exactly 20 scores half points but raises no flag.
  if (holds(d.oi_market_cap_ratio, [](double r) { return r > 20; }))
    add("oi_vs_market_cap", FlagColor::red,
        "Open interest is " + to_fixed(*d.oi_market_cap_ratio, 1) + "% of market cap" + dash +
            "derivatives positioning is large relative to the spot market, raising liquidation-cascade risk.");
  // Each rule with two branches uses else-if, so it adds at most one flag; a rate between -0.05
  // and 0.05 adds none.
  if (holds(d.funding_rate_8h, [](double f) { return f >= 0.05; }))
    add("funding_extreme", FlagColor::yellow,
        "Funding is hot and positive (" + fmt_pct(d.funding_rate_8h, 4) + " / 8h)" + dash +
            "longs are paying a premium, signalling crowded long positioning.");
  else if (holds(d.funding_rate_8h, [](double f) { return f <= -0.05; }))
    add("funding_extreme", FlagColor::yellow,
        "Funding is deeply negative (" + fmt_pct(d.funding_rate_8h, 4) + " / 8h)" + dash +
            "shorts are paying a premium, which can precede a short squeeze.");
  // Between 2 and 10 times spot volume nothing is raised.
  if (holds(d.futures_spot_volume_ratio, [](double r) { return r >= 10; }))
    add("futures_vs_spot_volume", FlagColor::yellow,
        "Futures volume is " + to_fixed(*d.futures_spot_volume_ratio, 1) + "x spot volume" + dash +
            "price action is derivatives-driven rather than organic spot demand.");
  else if (holds(d.futures_spot_volume_ratio, [](double r) { return r <= 2; }))
    add("futures_vs_spot_volume", FlagColor::green,
        "Futures volume is only " + to_fixed(*d.futures_spot_volume_ratio, 1) + "x spot volume" + dash +
            "relatively organic, spot-led flow.");
  if (d.volume_spike_flag == true)
    add("volume_spike", FlagColor::yellow,
        "24h volume is " + fmt_ratio(d.volume_24h_median_ratio) + " its trailing 7-day daily median (" +
            fmt_usd(d.weekly_volume_median_usd) + ")" + dash + "unusually high activity.");
  // Both changes are needed; a price move within ±0.5 % or an OI move within ±2 % raises nothing.
  if (d.price_change_pct_24h && d.oi_change_pct_24h) {
    const double c = *d.price_change_pct_24h, o = *d.oi_change_pct_24h;
    const std::string p = fmt_pct(c, 2), oi = fmt_pct(o, 1);
    if (c > 0.5 && o > 2)
      add("price_vs_oi", FlagColor::green,
          "Price is up " + p + " while OI is up " + oi + dash +
              "fresh longs are entering with new leverage, the move has conviction (continuation bias).");
    else if (c > 0.5 && o < -2)
      add("price_vs_oi", FlagColor::yellow,
          "Price is up " + p + " but OI is down " + oi + dash +
              "looks like short covering rather than new demand; the rally may lack follow-through without fresh buyers.");
    else if (c < -0.5 && o > 2)
      add("price_vs_oi", FlagColor::red,
          "Price is down " + p + " while OI is up " + oi + dash +
              "fresh shorts are piling in with conviction; watch for a squeeze if the trend stalls.");
    else if (c < -0.5 && o < -2)
      add("price_vs_oi", FlagColor::green,
          "Price is down " + p + " and OI is down " + oi + dash +
              "looks like leverage flushing out (liquidations / deleveraging) rather than fresh selling; often precedes stabilization.");
  }
  // The optional's comparison with a string is false when the flip is absent.
  if (d.funding_flip == "to_positive")
    add("funding_flip", FlagColor::yellow,
        "Funding just flipped positive (" + fmt_pct(d.funding_rate_8h, 4) + " / 8h) after averaging negative (" +
            fmt_pct(d.funding_avg_7d_pct, 4) + " / 8h) over the trailing week" + dash +
            "sentiment is swinging from short-paying to long-paying.");
  else if (d.funding_flip == "to_negative")
    add("funding_flip", FlagColor::yellow,
        "Funding just flipped negative (" + fmt_pct(d.funding_rate_8h, 4) + " / 8h) after averaging positive (" +
            fmt_pct(d.funding_avg_7d_pct, 4) + " / 8h) over the trailing week" + dash +
            "longs that were happily paying are gone; often marks a sentiment turn.");
  // The thresholds are asymmetric: +0.3 raises yellow, -0.15 red.
  if (holds(d.basis_pct, [](double b) { return b >= 0.3; }))
    add("basis", FlagColor::yellow,
        "Futures trade at a steep premium to spot (basis " + fmt_pct(d.basis_pct, 3) + ")" + dash +
            "aggressive leveraged demand is pushing futures well above the index price.");
  else if (holds(d.basis_pct, [](double b) { return b <= -0.15; }))
    add("basis", FlagColor::red,
        "Futures trade BELOW spot (basis " + fmt_pct(d.basis_pct, 3) + ", backwardation)" + dash +
            "rare, and often signals panic, distress or unusually heavy short demand.");
  // Built whether or not a long/short extreme is raised; a missing bound is formatted by
  // fmt_ratio.
  const std::string range = "range " + fmt_ratio(d.global_ratio_24h_min) + " - " + fmt_ratio(d.global_ratio_24h_max);
  if (d.ratio_extreme == "low")
    add("long_short_extreme", FlagColor::yellow,
        "Global long/short ratio (" + fmt_ratio(d.global_long_short_ratio) + ") just hit its lowest point in 24h (" + range +
            ")" + dash +
            "crowd positioning is maximally short for this window, a classic ingredient for a squeeze if price turns up.");
  else if (d.ratio_extreme == "high")
    add("long_short_extreme", FlagColor::yellow,
        "Global long/short ratio (" + fmt_ratio(d.global_long_short_ratio) + ") just hit its highest point in 24h (" + range +
            ")" + dash + "crowd positioning is maximally long, raising long-liquidation risk if price stalls or turns down.");
  // From 3 times up a yellow flag; from 1.5 up to but below 3 a flag without a colour; below 1.5
  // nothing.
  if (holds(d.fdv_mcap_ratio, [](double r) { return r >= 3; }))
    add("fdv_dilution", FlagColor::yellow,
        "FDV is " + to_fixed(*d.fdv_mcap_ratio, 2) + "x market cap" + dash +
            "only a small share of total supply is circulating. Heavy future unlocks can suppress price even if demand "
            "holds; check the vesting schedule before sizing beyond a short-term trade.");
  else if (holds(d.fdv_mcap_ratio, [](double r) { return r >= 1.5 && r < 3; }))
    add("fdv_dilution", FlagColor::none,
        "FDV is " + to_fixed(*d.fdv_mcap_ratio, 2) + "x market cap" + dash +
            "meaningful future dilution overhang, worth factoring into a longer-term thesis.");
  if (holds(d.rsi_14, [](double r) { return r >= 70; }))
    add("rsi", FlagColor::blue,
        "RSI(14, 1h) is " + to_fixed(*d.rsi_14, 1) + dash +
            "technically overbought. Not an immediate reversal signal, but momentum is stretched on this timeframe.");
  else if (holds(d.rsi_14, [](double r) { return r <= 30; }))
    add("rsi", FlagColor::blue,
        "RSI(14, 1h) is " + to_fixed(*d.rsi_14, 1) + dash +
            "technically oversold. Momentum is stretched to the downside on this timeframe.");
  // An ath change of -3.21 is within 5 %, and the text shows it as 3.2.
  if (holds(d.ath_change_pct, [](double a) { return a >= -5; }))
    add("near_all_time_high", FlagColor::yellow,
        "Price is within " + to_fixed(std::fabs(*d.ath_change_pct), 1) + "% of its all-time high" + dash +
            "attention is typically elevated here, but so is blow-off-top / exhaustion risk.");
  // Taker flow is judged only when no earlier rule raised a flag; between 0.9 and 1.1 nothing.
  if (flags.empty()) {
    if (holds(d.taker_buy_sell_ratio, [](double r) { return r > 1.1; }))
      add("taker_flow", FlagColor::green,
          "Taker buy/sell ratio is " + to_fixed(*d.taker_buy_sell_ratio, 2) + "x" + dash +
              "aggressive buyers currently dominate order flow.");
    else if (holds(d.taker_buy_sell_ratio, [](double r) { return r < 0.9; }))
      add("taker_flow", FlagColor::red,
          "Taker buy/sell ratio is " + to_fixed(*d.taker_buy_sell_ratio, 2) + "x" + dash +
              "aggressive sellers currently dominate order flow.");
  }
  // No score means no all-clear: the flag lists what did not load instead.
  if (!d.composite_score) {
    // Nothing to be calm about: say what did not load instead of an all-clear.
    std::string why;
    // At most the first four warnings, joined by "; "; five warnings a to e give "a; b; c; d" and
    // then an ending mark.
    for (size_t i = 0; i < d.warnings.size() && i < 4; ++i) why += (i ? "; " : "") + d.warnings[i];
    if (d.warnings.size() > 4) why += "\xE2\x80\xA6";
    add("no_reading", FlagColor::none,
        why.empty() ? "No reading: none of the stress score's inputs is available, so there is no score and no all-clear."
                    : "No reading: the market data did not load (" + why + "), so there is no stress score and no all-clear.");
  } else if (flags.empty()) {
    // Only with a score and no flag at all, so the list is never empty.
    add("all_clear", FlagColor::none, "No extreme conditions detected. Metrics are within normal ranges.");
  }
  return flags;
}

}  // namespace tw::control::analysis
