/*
 * Pins the behaviour of the metric derivation: the exact flag texts and their order from
 * build_flags, the derived fields calculate_ratios writes back into Data, scanner badges, the
 * composite score and its labels, funding interval factors, and the card rows. Most tests are
 * tables of cases. Each case builds a Data with designated initializers, so every field it leaves
 * out stays absent, and streams its name into failing expectations. Several cases sit exactly on a
 * threshold to show whether that comparison is strict.
 */
#include <gtest/gtest.h>

#include <limits>

#include "bt/context/metric_card.h"
#include "bt/context/metric_flags.h"
#include "bt/context/metric_ratios.h"
#include "bt/context/metric_score.h"
#include "json/json.h"

namespace tw::bt::metrics {
namespace {

// Used to show that a NaN value is treated like an absent one by flags, ratios and the score.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The lone flag build_flags returns when no condition fires; both the "nothing" case and the
// empty-card test expect exactly this one element.
const Flag kNone{"none", "No extreme conditions detected. Metrics are within normal ranges."};

// Pairs a Data set with the full flag list it must produce, so a case checks both flag count and
// text.
struct FlagCase {
  const char* name;
  Data data;
  std::vector<Flag> want;
};

// Every flag text, byte for byte.
TEST(TrainerFlags, EveryTextAsWritten) {
  // Each case sets only the fields one flag needs, so exactly one flag is expected. The numbers
  // also show the formatting. An OI ratio of 20.01 prints as "20.0%". Funding 0.05 prints as
  // "+0.0500%". The weekly median 1500000 prints as "$1.50M". A missing rate inside the flip text
  // prints as "N/A".
  const FlagCase cases[] = {
      {"divergence",
       {.global_long_short_ratio = 0.75, .top_trader_position_ratio = 1.5, .divergence_flag = true},
       {{"red",
         "🔴 SQUEEZE SETUP DETECTED: Retail/global accounts are net SHORT (0.75x) while Top Traders are net LONG "
         "(1.50x). A move against retail positioning could trigger a short squeeze."}}},
      {"oi over mcap",
       {.oi_market_cap_ratio = 20.01},
       {{"red",
         "⚠ Open Interest is 20.0% of Market Cap — derivatives positioning is large relative to the spot market, "
         "raising liquidation-cascade risk."}}},
      {"funding hot",
       {.funding_rate_8h = 0.05},
       {{"yellow",
         "⚠ Funding is hot and positive (+0.0500% / 8h) — longs are paying a premium, signalling crowded long "
         "positioning."}}},
      {"funding deep",
       {.funding_rate_8h = -0.05},
       {{"yellow",
         "⚠ Funding is deeply negative (-0.0500% / 8h) — shorts are paying a premium, which can precede a short "
         "squeeze."}}},
      {"futures driven",
       {.futures_spot_volume_ratio = 10},
       {{"yellow",
         "⚠ Futures volume is 10.0x spot volume — price action is currently derivatives-driven rather than organic "
         "spot demand."}}},
      {"spot led",
       {.futures_spot_volume_ratio = 2},
       {{"green", "✅ Futures volume is only 2.0x spot volume — relatively organic, spot-led flow."}}},
      {"volume spike",
       {.weekly_volume_median_usd = 1500000, .volume_24h_median_ratio = 2.5, .volume_spike_flag = true},
       {{"yellow",
         "🔥 24h volume is 2.50x its trailing 7-day daily median ($1.50M) — unusually high activity, worth a closer "
         "look."}}},
      {"up with oi",
       {.price_change_pct_24h = 1.2367, .oi_change_pct_24h = 3.04},
       {{"green",
         "🟢 Price is up +1.24% while OI is up +3.0% — fresh longs are entering with new leverage, the move has "
         "conviction (continuation bias)."}}},
      {"up without oi",
       {.price_change_pct_24h = 1, .oi_change_pct_24h = -2.5},
       {{"yellow",
         "🟡 Price is up +1.00% but OI is down -2.5% — looks like short covering rather than new demand; the rally may "
         "lack follow-through without fresh buyers."}}},
      {"down with oi",
       {.price_change_pct_24h = -1.2, .oi_change_pct_24h = 2.5},
       {{"red",
         "🔴 Price is down -1.20% while OI is up +2.5% — fresh shorts are piling in with conviction; watch for a "
         "squeeze if the trend stalls."}}},
      {"flush",
       {.price_change_pct_24h = -1.2, .oi_change_pct_24h = -2.5},
       {{"green",
         "🟢 Price is down -1.20% and OI is down -2.5% — this looks like leverage flushing out "
         "(liquidations/deleveraging) rather than fresh selling; often precedes stabilization."}}},
      {"flip positive",
       {.funding_rate_8h = 0.012, .funding_avg_7d_pct = -0.02, .funding_flip = "to_positive"},
       {{"yellow",
         "⚡ Funding just flipped positive (+0.0120% / 8h) after averaging negative (-0.0200% / 8h) over the trailing "
         "week — sentiment is swinging from short-paying to long-paying, a regime change worth watching."}}},
      {"flip negative without rates",
       {.funding_flip = "to_negative"},
       {{"yellow",
         "⚡ Funding just flipped negative (N/A / 8h) after averaging positive (N/A / 8h) over the trailing week — "
         "longs that were happily paying are suddenly gone; often marks a sentiment turn."}}},
      {"premium",
       {.basis_pct = 0.3},
       {{"yellow",
         "🚀 Futures are trading at a steep premium to spot (basis +0.300%) — aggressive leveraged demand is pushing "
         "futures well above the index price."}}},
      {"backwardation",
       {.basis_pct = -0.15},
       {{"red",
         "🩸 Futures are trading BELOW spot (basis -0.150%, backwardation) — this is rare and often signals panic, "
         "distress, or unusually heavy short demand."}}},
      {"ratio high",
       {.global_long_short_ratio = 1.5, .global_ratio_24h_min = 1.1, .global_ratio_24h_max = 1.5,
        .ratio_extreme = "high"},
       {{"yellow",
         "📈 Global long/short ratio (1.50x) just hit its highest point in the last 24h (range 1.10x - 1.50x) — crowd "
         "positioning is maximally long for this window, raising long-liquidation risk if price stalls or turns "
         "down."}}},
      {"ratio low",
       {.global_long_short_ratio = 0.75, .global_ratio_24h_min = 0.75, .global_ratio_24h_max = 1.2,
        .ratio_extreme = "low"},
       {{"yellow",
         "📉 Global long/short ratio (0.75x) just hit its lowest point in the last 24h (range 0.75x - 1.20x) — crowd "
         "positioning is maximally short for this window, a classic ingredient for a squeeze if price turns up."}}},
      {"fdv heavy",
       {.fdv_mcap_ratio = 3},
       {{"yellow",
         "🩸 FDV is 3.00x market cap — only a small share of total supply is circulating. Heavy future "
         "unlocks/inflation can suppress price even if demand holds steady; check the token's vesting/unlock "
         "schedule before sizing anything beyond a short-term trade."}}},
      {"fdv overhang",
       {.fdv_mcap_ratio = 1.5},
       {{"none",
         "⚠ FDV is 1.50x market cap — meaningful future dilution overhang from unlocked supply, worth factoring into "
         "a longer-term thesis."}}},
      {"overbought",
       {.rsi_14 = 70},
       {{"blue",
         "📊 RSI(14, 1h) is 70.0 — technically overbought. Doesn't mean an immediate reversal, but momentum is "
         "stretched on this timeframe."}}},
      {"oversold",
       {.rsi_14 = 30},
       {{"blue",
         "📊 RSI(14, 1h) is 30.0 — technically oversold. Momentum is stretched to the downside on this timeframe."}}},
      {"near ath",
       {.ath_change_pct = -5},
       {{"yellow",
         "🚀 Price is within 5.0% of its all-time high — momentum and attention are typically elevated here, but so "
         "is blow-off-top / exhaustion risk historically."}}},
      {"buyers",
       {.taker_buy_sell_ratio = 1.5},
       {{"green", "✅ Taker buy/sell ratio is 1.50x — aggressive buyers currently dominate order flow."}}},
      {"sellers",
       {.taker_buy_sell_ratio = 0.85},
       {{"red", "🔻 Taker buy/sell ratio is 0.85x — aggressive sellers currently dominate order flow."}}},
      {"nothing", {}, {kNone}},
  };
  // Whole vectors are compared, so an extra flag, a reordering, a different severity or one
  // changed byte of text all fail.
  for (const auto& c : cases) EXPECT_EQ(build_flags(c.data), c.want) << c.name;
}

// Reduces flags to their severities so the bound and order cases can ignore the long texts.
std::vector<std::string> sevs(const std::vector<Flag>& flags) {
  std::vector<std::string> out;
  for (const auto& f : flags) out.push_back(f.sev);
  return out;
}

TEST(TrainerFlags, BoundsAndOrder) {
  struct Case {
    const char* name;
    Data data;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"oi exactly 20", {.oi_market_cap_ratio = 20}, {"none"}},
      {"funding 0.0499", {.funding_rate_8h = 0.0499}, {"none"}},
      {"futures/spot 5", {.futures_spot_volume_ratio = 5}, {"none"}},
      {"price change exactly 0.5", {.price_change_pct_24h = 0.5, .oi_change_pct_24h = 9}, {"none"}},
      {"oi change exactly 2", {.price_change_pct_24h = 3, .oi_change_pct_24h = 2}, {"none"}},
      {"ath -5.01", {.ath_change_pct = -5.01}, {"none"}},
      {"rsi 69.9", {.rsi_14 = 69.9}, {"none"}},
      {"taker exactly 1.1", {.taker_buy_sell_ratio = 1.1}, {"none"}},
      {"taker exactly 0.9", {.taker_buy_sell_ratio = 0.9}, {"none"}},
      {"taker gives way to rsi", {.taker_buy_sell_ratio = 1.5, .rsi_14 = 80}, {"blue"}},
      {"flip of another text", {.funding_flip = "sideways"}, {"none"}},
      {"groups in order",
       {.funding_rate_8h = 0.2, .global_long_short_ratio = 0.7, .top_trader_account_ratio = 1.4,
        .taker_buy_sell_ratio = 2, .rsi_14 = 20, .oi_market_cap_ratio = 30, .divergence_flag = true},
       {"red", "red", "yellow", "blue"}},
      {"a NaN counts as absent", {.taker_buy_sell_ratio = 1.5, .rsi_14 = kNaN, .oi_market_cap_ratio = kNaN}, {"green"}},
  };
  // Each case compares only the severity sequence, so order matters but text does not.
  for (const auto& c : cases) EXPECT_EQ(sevs(build_flags(c.data)), c.want) << c.name;
}

// Traces each derived field. OI 2M over market cap 10M gives 20, a percentage. Futures 3M over
// spot 1M gives 3. Spot plus futures, 4M, over the weekly median 2M gives 2, which already sets
// the spike flag. Funding 0.01 times 3 gives 0.03 per day, and times 365 gives 10.95 a year. FDV
// 30M over 10M gives 3. Circulating supply 250 over max supply 1000 gives 25%.
TEST(TrainerRatios, DerivedFields) {
  Data d{.spot_volume_usd = 1'000'000, .futures_volume_usd = 3'000'000, .funding_rate_8h = 0.01,
         .open_interest_usd = 2'000'000, .global_long_short_ratio = 0.7, .top_trader_account_ratio = 1.3,
         .top_trader_position_ratio = 1.1, .weekly_volume_median_usd = 2'000'000, .market_cap = 10'000'000,
         .fdv = 30'000'000, .circulating_supply = 250, .total_supply = 500, .max_supply = 1000};
  calculate_ratios(d);
  EXPECT_DOUBLE_EQ(*d.oi_market_cap_ratio, 20);
  EXPECT_DOUBLE_EQ(*d.futures_spot_volume_ratio, 3);
  EXPECT_DOUBLE_EQ(*d.volume_24h_median_ratio, 2);
  EXPECT_EQ(d.volume_spike_flag, true);
  EXPECT_DOUBLE_EQ(*d.daily_funding_cost_pct, 0.03);
  EXPECT_DOUBLE_EQ(*d.annualized_funding_cost_pct, 10.95);
  // Global 0.7 is under 0.8 and the account ratio 1.3 is over 1.2, yet divergence is false because
  // the position ratio 1.1 is the one compared.
  EXPECT_EQ(d.divergence_flag, false);  // the position ratio (1.1) wins over the account ratio
  EXPECT_DOUBLE_EQ(*d.fdv_mcap_ratio, 3);
  EXPECT_DOUBLE_EQ(*d.circulating_pct_of_max, 25);

  // Zero, NaN or absent denominators leave what is there.
  Data z{.spot_volume_usd = 0, .futures_volume_usd = 5, .weekly_volume_median_usd = 1'000, .market_cap = kNaN,
         .fdv = 9, .circulating_supply = 250, .total_supply = 500, .max_supply = 0, .oi_market_cap_ratio = 7};
  calculate_ratios(z);
  EXPECT_EQ(z.oi_market_cap_ratio, 7);
  EXPECT_EQ(z.futures_spot_volume_ratio, std::nullopt);
  EXPECT_EQ(z.fdv_mcap_ratio, std::nullopt);
  EXPECT_DOUBLE_EQ(*z.circulating_pct_of_max, 50);  // max supply 0: the total supply
  EXPECT_EQ(z.volume_spike_flag, false);

  // A NaN volume counts as absent, as it would after a trip through JSON.
  Data n{.spot_volume_usd = kNaN, .futures_volume_usd = 4'000, .weekly_volume_median_usd = 1'000};
  calculate_ratios(n);
  EXPECT_DOUBLE_EQ(*n.volume_24h_median_ratio, 4);
}

// Divergence needs global strictly under 0.8 and a top-trader ratio strictly over 1.2. It stays
// absent when no top-trader ratio exists, and is false when both ratios exist but miss. The
// reverse shape, global 1.3 against top 0.7, gives a LONG SQUEEZE badge but no divergence. Funding
// reaches scanner_badges as its own argument, and ±0.001 already counts. In the "all three" case
// the badges come in the order funding, squeeze, volume.
TEST(TrainerRatios, DivergenceAndBadgesAreStrict) {
  struct Case {
    const char* name;
    Data data;
    std::optional<double> funding;
    std::optional<bool> divergence;
    std::vector<std::string> badges;
  };
  const Case cases[] = {
      {"squeeze", {.global_long_short_ratio = 0.7, .top_trader_position_ratio = 1.3}, {}, true, {"SHORT SQUEEZE"}},
      {"global exactly 0.8", {.global_long_short_ratio = 0.8, .top_trader_position_ratio = 1.3}, {}, false, {}},
      {"top exactly 1.2", {.global_long_short_ratio = 0.7, .top_trader_account_ratio = 1.2}, {}, false, {}},
      {"long squeeze", {.global_long_short_ratio = 1.3, .top_trader_account_ratio = 0.7}, {}, false, {"LONG SQUEEZE"}},
      {"no top ratio", {.global_long_short_ratio = 0.5}, {}, std::nullopt, {}},
      {"funding 0.001", {}, 0.001, std::nullopt, {"HIGH FUNDING"}},
      {"funding -0.001", {}, -0.001, std::nullopt, {"LOW FUNDING"}},
      {"funding 0.000999", {}, 0.000999, std::nullopt, {}},
      {"volume 1.9", {.spot_volume_usd = 900, .futures_volume_usd = 1000, .weekly_volume_median_usd = 1000}, {},
       std::nullopt, {"VOLUME SPIKE"}},
      {"all three",
       {.spot_volume_usd = 1000, .futures_volume_usd = 1000, .global_long_short_ratio = 0.7,
        .top_trader_position_ratio = 1.3, .weekly_volume_median_usd = 1000},
       0.002, true, {"HIGH FUNDING", "SHORT SQUEEZE", "VOLUME SPIKE"}},
  };
  for (const auto& c : cases) {
    Data d = c.data;
    calculate_ratios(d);
    EXPECT_EQ(d.divergence_flag, c.divergence) << c.name;
    std::vector<std::string> texts;
    for (const auto& b : scanner_badges(d, c.funding)) texts.push_back(b.text);
    EXPECT_EQ(texts, c.badges) << c.name;
  }
  // The badge spikes at 1.8x, the set's flag only at 2x.
  Data at19{.spot_volume_usd = 900, .futures_volume_usd = 1000, .weekly_volume_median_usd = 1000};
  Data at2{.spot_volume_usd = 1000, .futures_volume_usd = 1000, .weekly_volume_median_usd = 1000};
  calculate_ratios(at19);
  calculate_ratios(at2);
  EXPECT_EQ(at19.volume_spike_flag, false);
  EXPECT_EQ(at2.volume_spike_flag, true);
  // ordered_json keeps the insertion order, so this checks the key order kind, text, cls as well
  // as the values.
  EXPECT_EQ(nlohmann::ordered_json(to_json(scanner_badges(at2, std::nullopt).at(0))).dump(),
            R"({"kind":"volume_median","text":"VOLUME SPIKE","cls":"vol"})");
  EXPECT_EQ(to_json(Flag{"red", "x"}).dump(), R"({"sev":"red","text":"x"})");
}

// All six score inputs. Points: OI ratio / 2, funding 10 per 0.05, FDV (x - 1) * 7.5, extreme 15,
// divergence 15, basis 7.5 per 0.3.
Data six(double oi_ratio, double funding, double fdv, bool extreme, bool divergence, double basis) {
  Data d{.funding_rate_8h = funding, .basis_pct = basis, .global_long_short_ratio = 1, .oi_market_cap_ratio = oi_ratio,
         .divergence_flag = divergence, .fdv_mcap_ratio = fdv};
  if (extreme) d.ratio_extreme = "high";
  return d;
}

// Traces the rounding and labels. 20/2 + 10 + 7.5 + 15 + 15 = 57.5, and the test expects 57, as
// its name says. 7.5 + 10 + 7.5 + 15 + 15 + 7.5 = 62.5 gives 63. 9 + 15 = 24 reads Calm, while 10
// + 15 = 25 reads Moderate. 74 is still Elevated and 75 is Extreme. Oversized inputs stop at each
// component's max: 20 + 20 + 15 + 15 + 15 + 15 = 100.
TEST(TrainerScore, RoundingAndLabels) {
  struct Case {
    const char* name;
    Data data;
    int64_t score;
    const char* label;
  };
  const Case cases[] = {
      {"57.5 rounds down in double precision", six(20, 0.05, 2, true, true, 0), 57, "Elevated — watch closely"},
      {"62.5 rounds up", six(15, 0.05, 2, true, true, 0.3), 63, "Elevated — watch closely"},
      {"24", six(18, 0, 1, true, false, 0), 24, "Calm — low leverage stress"},
      {"25", six(20, 0, 1, true, false, 0), 25, "Moderate"},
      {"74", six(18, 0.1, 2, true, true, 0.3), 74, "Elevated — watch closely"},
      {"75", six(20, 0.1, 2, true, true, 0.3), 75, "Extreme — crowded & stretched"},
      {"capped components", six(100, -1, 10, true, true, -1), 100, "Extreme — crowded & stretched"},
  };
  for (const auto& c : cases) {
    Data d = c.data;
    // Seeded with a value calc_composite must not overwrite when all six inputs are present.
    d.composite_partial = 4;
    const Score s = calc_composite(d);
    EXPECT_EQ(s.score, c.score) << c.name;
    EXPECT_EQ(s.label, c.label) << c.name;
    EXPECT_EQ(s.used, 6u);
    EXPECT_EQ(d.composite_score, c.score) << c.name;
    EXPECT_EQ(d.composite_label, c.label) << c.name;
    EXPECT_EQ(d.composite_partial, 4) << c.name;  // left as it was
  }
  // A basis of -0.15 already earns the full 7.5 points that a positive basis reaches only at 0.3.
  Data flat = six(0, 0, 1, false, false, -0.15);
  const Score s = calc_composite(flat);
  EXPECT_EQ(s.components[3].why, "L/S available, not at an extreme");
  EXPECT_EQ(s.components[5].points, 7.5);  // a negative basis reaches 7.5 at -0.15
}

// With five of six inputs there is no score or label. composite_partial records the count, and a
// composite_score already in Data is left as it was.
TEST(TrainerScore, PartialScoresKeepWhatWasThere) {
  Data d = six(20, 0.05, 2, true, true, 0);
  d.basis_pct.reset();
  d.composite_score = 88;
  const Score s = calc_composite(d);
  EXPECT_EQ(s.score, std::nullopt);
  EXPECT_EQ(s.label, std::nullopt);
  EXPECT_EQ(s.used, 5u);
  EXPECT_EQ(d.composite_partial, 5);
  EXPECT_EQ(d.composite_score, 88);

  // A NaN input is no input: no score is made of NaN points.
  Data n = six(20, 0.05, 2, true, true, kNaN);
  EXPECT_EQ(calc_composite(n).used, 5u);
  EXPECT_EQ(n.composite_score, std::nullopt);

  // With no inputs, every component is unused with zero points and its own reason. The exact JSON
  // fixes the component order, the max values, which total 100, and the "total":6 field.
  Data empty;
  const Score none = calc_composite(empty);
  EXPECT_EQ(empty.composite_partial, 0);
  EXPECT_EQ(to_json(none).dump(),
            R"({"score":null,"label":null,"used":0,"total":6,"components":[)"
            R"({"name":"OI / Market cap","used":false,"max":20.0,"points":0.0,"why":"needs open interest and market cap"},)"
            R"({"name":"Funding","used":false,"max":20.0,"points":0.0,"why":"funding unavailable"},)"
            R"({"name":"FDV / Market cap","used":false,"max":15.0,"points":0.0,"why":"needs FDV and market cap"},)"
            R"({"name":"L/S at 24h extreme","used":false,"max":15.0,"points":0.0,"why":"no long/short data"},)"
            R"({"name":"Crowd/smart-money divergence","used":false,"max":15.0,"points":0.0,)"
            R"("why":"needs global and top-trader long/short ratios"},)"
            R"({"name":"Basis","used":false,"max":15.0,"points":0.0,"why":"basis unavailable"}]})");
}

// Times are settlement instants in milliseconds. Each gap is rounded to whole hours, and its
// factor is 8 divided by those hours. For example, gaps of 8 h and 1.5 h give 1 and, after
// rounding to 2 h, 4. There is one factor per time, and the first time takes the first gap's
// factor. A zero gap counts as 1 h, and a single time yields no result.
TEST(TrainerFundingFactors, IntervalsFromSettlementTimes) {
  struct Case {
    const char* name;
    std::vector<int64_t> times;
    std::optional<double> last;
    std::vector<double> factors;
  };
  const Case cases[] = {
      {"hourly", {0, 3'600'000, 7'200'000}, 1, {8, 8, 8}},
      {"8-hourly", {0, 28'800'000}, 8, {1, 1}},
      {"1.5 h rounds to 2", {0, 28'800'000, 34'200'000}, 2, {1, 1, 4}},
      {"a zero gap counts as 1 h", {0, 0}, 1, {8, 8}},
      {"single time", {5}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto got = funding_factors(c.times);
    ASSERT_EQ(got.has_value(), c.last.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->last_interval_hours, *c.last) << c.name;
    EXPECT_EQ(got->factors, c.factors) << c.name;
  }
}

// With no data, every one of the 22 rows reads "N/A", including the divergence row, which needs
// both ratios before it can say "No". No row is highlighted. Index 8 is card row 9 and index 21 is
// the last row, ATH.
TEST(TrainerCard, EmptySetReadsNotAvailable) {
  Data empty;
  EXPECT_EQ(build_flags(empty), std::vector<Flag>{kNone});
  EXPECT_TRUE(scanner_badges(empty, std::nullopt).empty());
  const auto rows = card_rows(empty, false);
  ASSERT_EQ(rows.size(), 22u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].value, "N/A") << rows[i].label;  // the divergence row too: no ratios, no reading
    EXPECT_FALSE(rows[i].highlight) << rows[i].label;
  }
  EXPECT_EQ(rows[8].label, "Weekly Volume Median (daily, 7d)");
  EXPECT_EQ(rows[21].key, "ath");
}

// Renders each case twice, normal and blind, and compares the row's value and highlight. Only the
// ATH row differs: blind drops the price and keeps the change, or shows nothing when there is no
// change. The divergence row reads "No" only for an explicit false. A NaN RSI goes through the
// fixed-decimal path as "NaN", not "N/A".
TEST(TrainerCard, SpikeExtremeAndBlindAthRows) {
  struct Case {
    const char* name;
    Data data;
    size_t row;  // 1-based, as the card counts
    const char* value;
    const char* blind_value;
    bool highlight;
  };
  const Case cases[] = {
      {"spike", {.volume_24h_median_ratio = 2.5, .volume_spike_flag = true}, 10, "2.50x (spike)", "2.50x (spike)", true},
      {"spike flag without ratio", {.volume_spike_flag = true}, 10, "N/A", "N/A", true},
      {"no spike", {.volume_24h_median_ratio = 1.5, .volume_spike_flag = false}, 10, "1.50x", "1.50x", false},
      {"24h low", {.global_long_short_ratio = 0.75, .ratio_extreme = "low"}, 15, "0.75x (24h low)", "0.75x (24h low)",
       false},
      {"plain ratio", {.global_long_short_ratio = 1.25}, 15, "1.25x", "1.25x", false},
      {"ath with change", {.ath = 2, .ath_change_pct = -40.5}, 22, "$2 (-40.50%)", "(-40.50%)", false},
      {"ath without change", {.ath = 65432.1}, 22, "$65,432.1", "", false},
      {"no ath", {.ath_change_pct = -3}, 22, "N/A", "N/A", false},
      {"divergence", {.divergence_flag = true}, 19, "YES — retail short, top traders long",
       "YES — retail short, top traders long", true},
      {"no divergence", {.divergence_flag = false}, 19, "No", "No", false},
      {"NaN through fixed decimals", {.rsi_14 = kNaN}, 20, "NaN", "NaN", false},
  };
  for (const auto& c : cases) {
    // The case rows are 1-based like the card's own numbering, so one is subtracted before at().
    const auto normal = card_rows(c.data, false).at(c.row - 1);
    const auto blind = card_rows(c.data, true).at(c.row - 1);
    EXPECT_EQ(normal.value, c.value) << c.name;
    EXPECT_EQ(blind.value, c.blind_value) << c.name;
    EXPECT_EQ(normal.highlight, c.highlight) << c.name;
  }
}

}  // namespace
}  // namespace tw::bt::metrics
