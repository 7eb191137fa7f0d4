/*
 * Turns one metric set into readable warning lines and into short scanner badges. build_flags runs
 * a fixed sequence of threshold checks, and each check appends at most one severity-tagged line to
 * a shared FlagList; three of the checks sit in helpers that take the same list. The taker check
 * runs only while the list is still empty, and a final fallback line keeps the result from ever
 * being empty. scanner_badges reads the fields directly with its own thresholds rather than
 * reusing the flags. Numbers are read through usable, so a NaN behaves like an absent field.
 */
#include "bt/context/metric_flags.h"

#include <cmath>

#include "bt/context/jsfmt.h"
#include "json/json.h"

namespace tw::bt::metrics {

namespace {

using jsfmt::fmt_pct;
using jsfmt::fmt_ratio;
using jsfmt::fmt_usd;
using jsfmt::to_fixed;

constexpr const char* kWeekDays = "7";

// Prefers the position-based top-trader ratio and falls back to the account-based one, the same
// choice calculate_ratios makes for the divergence flag.
std::optional<double> top_ratio(const Data& d) {
  if (auto pos = usable(d.top_trader_position_ratio)) return pos;
  return usable(d.top_trader_account_ratio);
}

// Lets the checks share one list and the emptiness test that gates the taker check and the
// fallback line.
class FlagList {
 public:
  void add(const char* sev, std::string text) { flags_.push_back(Flag{sev, std::move(text)}); }
  bool empty() const { return flags_.empty(); }
  // Moves the flags out, so build_flags calls this last.
  std::vector<Flag> take() { return std::move(flags_); }

 private:
  std::vector<Flag> flags_;
};

// Needs both changes; each sign combination outside the dead zones gives one line. Example: price
// +1.2 and OI -3.5 take the short-covering branch, while price +0.3 or OI +1.5 falls inside a dead
// zone and adds nothing.
void price_and_oi(const Data& d, FlagList& out) {
  const auto p = usable(d.price_change_pct_24h), o = usable(d.oi_change_pct_24h);
  if (!p || !o) return;
  const std::string price = fmt_pct(*p, 2), oi = fmt_pct(*o, 1);
  if (*p > 0.5 && *o > 2) {
    out.add("green", "🟢 Price is up " + price + " while OI is up " + oi +
                         " — fresh longs are entering with new leverage, the move has conviction (continuation bias).");
  } else if (*p > 0.5 && *o < -2) {
    out.add("yellow", "🟡 Price is up " + price + " but OI is down " + oi +
                          " — looks like short covering rather than new demand; the rally may lack follow-through "
                          "without fresh buyers.");
  } else if (*p < -0.5 && *o > 2) {
    out.add("red", "🔴 Price is down " + price + " while OI is up " + oi +
                       " — fresh shorts are piling in with conviction; watch for a squeeze if the trend stalls.");
  } else if (*p < -0.5 && *o < -2) {
    out.add("green", "🟢 Price is down " + price + " and OI is down " + oi +
                         " — this looks like leverage flushing out (liquidations/deleveraging) rather than fresh "
                         "selling; often precedes stabilization.");
  }
}

// Only the two known flip values produce a line. The rate and the 7-day average reach fmt_pct as
// optionals, so a missing one does not stop the line.
void funding_flip(const Data& d, FlagList& out) {
  if (!d.funding_flip) return;
  const std::string rate = fmt_pct(usable(d.funding_rate_8h), 4), avg = fmt_pct(usable(d.funding_avg_7d_pct), 4);
  if (*d.funding_flip == "to_positive") {
    out.add("yellow", "⚡ Funding just flipped positive (" + rate + " / 8h) after averaging negative (" + avg +
                          " / 8h) over the trailing week — sentiment is swinging from short-paying to long-paying, a "
                          "regime change worth watching.");
  } else if (*d.funding_flip == "to_negative") {
    out.add("yellow", "⚡ Funding just flipped negative (" + rate + " / 8h) after averaging positive (" + avg +
                          " / 8h) over the trailing week — longs that were happily paying are suddenly gone; often "
                          "marks a sentiment turn.");
  }
}

// Only "high" or "low" speak; the current ratio and the 24h range are formatted from optionals
// that may be absent.
void ratio_extreme(const Data& d, FlagList& out) {
  if (!d.ratio_extreme) return;
  const std::string global = fmt_ratio(usable(d.global_long_short_ratio));
  const std::string range = fmt_ratio(usable(d.global_ratio_24h_min)) + " - " + fmt_ratio(usable(d.global_ratio_24h_max));
  if (*d.ratio_extreme == "high") {
    out.add("yellow", "📈 Global long/short ratio (" + global + ") just hit its highest point in the last 24h (range " +
                          range + ") — crowd positioning is maximally long for this window, raising long-liquidation "
                                  "risk if price stalls or turns down.");
  } else if (*d.ratio_extreme == "low") {
    out.add("yellow", "📉 Global long/short ratio (" + global + ") just hit its lowest point in the last 24h (range " +
                          range + ") — crowd positioning is maximally short for this window, a classic ingredient for "
                                  "a squeeze if price turns up.");
  }
}

}  // namespace

nlohmann::ordered_json to_json(const Flag& flag) { return {{"sev", flag.sev}, {"text", flag.text}}; }

nlohmann::ordered_json to_json(const Badge& badge) {
  return {{"kind", badge.kind}, {"text", badge.text}, {"cls", badge.cls}};
}

std::vector<Flag> build_flags(const Data& d) {
  FlagList out;

  // Comparing the optional with true treats an absent flag as false.
  if (d.divergence_flag == true) {
    out.add("red", "🔴 SQUEEZE SETUP DETECTED: Retail/global accounts are net SHORT (" +
                       fmt_ratio(usable(d.global_long_short_ratio)) + ") while Top Traders are net LONG (" +
                       fmt_ratio(top_ratio(d)) +
                       "). A move against retail positioning could trigger a short squeeze.");
  }
  // The ratio is already a percentage, e.g. 25 prints "Open Interest is 25.0% of Market Cap".
  if (auto v = usable(d.oi_market_cap_ratio); v && *v > 20) {
    out.add("red", "⚠ Open Interest is " + to_fixed(1, *v) +
                       "% of Market Cap — derivatives positioning is large relative to the spot market, raising "
                       "liquidation-cascade risk.");
  }
  // The thresholds are percent per 8 hours, and rates strictly between -0.05 and 0.05 add nothing.
  if (auto r = usable(d.funding_rate_8h)) {
    if (*r >= 0.05) {
      out.add("yellow", "⚠ Funding is hot and positive (" + fmt_pct(*r, 4) +
                            " / 8h) — longs are paying a premium, signalling crowded long positioning.");
    } else if (*r <= -0.05) {
      out.add("yellow", "⚠ Funding is deeply negative (" + fmt_pct(*r, 4) +
                            " / 8h) — shorts are paying a premium, which can precede a short squeeze.");
    }
  }
  // A ratio strictly between 2 and 10 adds nothing.
  if (auto v = usable(d.futures_spot_volume_ratio)) {
    if (*v >= 10) {
      out.add("yellow", "⚠ Futures volume is " + to_fixed(1, *v) +
                            "x spot volume — price action is currently derivatives-driven rather than organic spot "
                            "demand.");
    } else if (*v <= 2) {
      out.add("green", "✅ Futures volume is only " + to_fixed(1, *v) + "x spot volume — relatively organic, spot-led flow.");
    }
  }
  // calculate_ratios sets this flag at a volume-to-median ratio of 2 or more.
  if (d.volume_spike_flag == true) {
    out.add("yellow", "🔥 24h volume is " + fmt_ratio(usable(d.volume_24h_median_ratio)) + " its trailing " + kWeekDays +
                          "-day daily median (" + fmt_usd(usable(d.weekly_volume_median_usd)) +
                          ") — unusually high activity, worth a closer look.");
  }
  price_and_oi(d, out);
  funding_flip(d, out);
  // The thresholds are asymmetric: -0.2 gives the red backwardation line, while +0.2 gives
  // nothing.
  if (auto b = usable(d.basis_pct)) {
    if (*b >= 0.3) {
      out.add("yellow", "🚀 Futures are trading at a steep premium to spot (basis " + fmt_pct(*b, 3) +
                            ") — aggressive leveraged demand is pushing futures well above the index price.");
    } else if (*b <= -0.15) {
      out.add("red", "🩸 Futures are trading BELOW spot (basis " + fmt_pct(*b, 3) +
                         ", backwardation) — this is rare and often signals panic, distress, or unusually heavy short "
                         "demand.");
    }
  }
  ratio_extreme(d, out);
  // The 3x test comes first, so 4 gets only the yellow line. From 1.5 up to 3 the line has
  // severity "none", but it still counts as a flag, so it suppresses the taker check and the
  // fallback.
  if (auto v = usable(d.fdv_mcap_ratio)) {
    if (*v >= 3) {
      out.add("yellow", "🩸 FDV is " + to_fixed(2, *v) +
                            "x market cap — only a small share of total supply is circulating. Heavy future "
                            "unlocks/inflation can suppress price even if demand holds steady; check the token's "
                            "vesting/unlock schedule before sizing anything beyond a short-term trade.");
    } else if (*v >= 1.5) {
      out.add("none", "⚠ FDV is " + to_fixed(2, *v) +
                          "x market cap — meaningful future dilution overhang from unlocked supply, worth factoring "
                          "into a longer-term thesis.");
    }
  }
  if (auto rsi = usable(d.rsi_14)) {
    if (*rsi >= 70) {
      out.add("blue", "📊 RSI(14, 1h) is " + to_fixed(1, *rsi) +
                          " — technically overbought. Doesn't mean an immediate reversal, but momentum is stretched on "
                          "this timeframe.");
    } else if (*rsi <= 30) {
      out.add("blue", "📊 RSI(14, 1h) is " + to_fixed(1, *rsi) +
                          " — technically oversold. Momentum is stretched to the downside on this timeframe.");
    }
  }
  // The change is negative below the high: -3.24 passes and prints "within 3.2%".
  if (auto c = usable(d.ath_change_pct); c && *c >= -5) {
    out.add("yellow", "🚀 Price is within " + to_fixed(1, std::fabs(*c)) +
                          "% of its all-time high — momentum and attention are typically elevated here, but so is "
                          "blow-off-top / exhaustion risk historically.");
  }
  // This check runs after all the others, so it speaks only if none of them did. Between 0.9 and
  // 1.1 inclusive it stays silent and the fallback takes over.
  if (auto t = usable(d.taker_buy_sell_ratio); t && out.empty()) {
    if (*t > 1.1) {
      out.add("green", "✅ Taker buy/sell ratio is " + to_fixed(2, *t) +
                           "x — aggressive buyers currently dominate order flow.");
    } else if (*t < 0.9) {
      out.add("red", "🔻 Taker buy/sell ratio is " + to_fixed(2, *t) +
                         "x — aggressive sellers currently dominate order flow.");
    }
  }
  if (out.empty()) out.add("none", "No extreme conditions detected. Metrics are within normal ranges.");
  return out.take();
}

// funding_frac is a plain fraction, so 0.001 is 0.1 %; for example, -0.0015 gives "LOW FUNDING".
std::vector<Badge> scanner_badges(const Data& d, std::optional<double> funding_frac) {
  std::vector<Badge> out;
  if (auto f = usable(funding_frac); f && std::fabs(*f) >= 0.001)
    out.push_back({"funding", *f > 0 ? "HIGH FUNDING" : "LOW FUNDING", "fund"});

  const auto global = usable(d.global_long_short_ratio);
  const auto top = top_ratio(d);
  // These thresholds mirror the divergence flag and add the opposite case for a long squeeze.
  if (global && top) {
    if (*global < 0.8 && *top > 1.2) out.push_back({"divergence", "SHORT SQUEEZE", "short"});
    else if (*global > 1.2 && *top < 0.8) out.push_back({"divergence", "LONG SQUEEZE", "long"});
  }

  // Sums the raw volumes, with a missing side counting as 0, against a lower 1.8 bar. Spot 1.2M
  // plus futures 0.7M over a 1M median gives 1.9, which earns the badge even though the spike flag
  // would not be set.
  if (auto median = usable(d.weekly_volume_median_usd); median && *median != 0) {
    const double total = usable(d.spot_volume_usd).value_or(0) + usable(d.futures_volume_usd).value_or(0);
    if (total > 0 && total / *median >= 1.8) out.push_back({"volume_median", "VOLUME SPIKE", "vol"});
  }
  return out;
}

}  // namespace tw::bt::metrics
