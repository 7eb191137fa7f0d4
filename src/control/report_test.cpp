/*
 * Tests the report texts on cards built from Data::fresh plus chosen fields, with calculate_ratios
 * run before any text is made. The cases cover the wording for absent price and futures data, the
 * summary, rows and report of a fuller card, the rewordings of speakable, and the UTF-8 character
 * counting and cut points of cut.
 */
#include "control/report.h"

#include "control/analysis_metrics.h"

#include <gtest/gtest.h>

namespace tw::control::report {
namespace {

using analysis::Data;

const std::string kEllipsis = "\xE2\x80\xA6";

size_t chars(std::string_view s) {
  size_t n = 0;
  // Counts UTF-8 lead bytes, the same way cut counts characters.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

Data card(std::function<void(Data&)> set = [](Data&) {}) {
  Data d = Data::fresh("ETH", "ETHUSDT");
  set(d);
  // The derived ratios are filled in after the fields are set, so the texts see them.
  analysis::calculate_ratios(d);
  return d;
}

TEST(Report, AbsentPriceAndFuturesVolumeAreSaid) {
  Data d = card([](Data& x) {
    x.spot_volume_usd = 5e6;
    x.market_cap = 1e9;
    x.basis_pct = 0.01;  // the score's one input
  });
  const std::string r = report(d);
  EXPECT_NE(r.find("ETH (ETHUSDT)\nPrice: N/A   24h: N/A\n"), std::string::npos) << r;
  EXPECT_NE(r.find("(Calm \xE2\x80\x94 low leverage stress) \xE2\x80\x94 partial 1/6, missing: open interest / market cap, "
                   "funding, dilution, long/short extreme, crowd vs top traders\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("\nFlags:\n1. No extreme conditions detected. Metrics are within normal ranges.\n"), std::string::npos) << r;
  const std::string s = summary(d);
  EXPECT_TRUE(s.starts_with("ETH (ETHUSDT) has no price. ")) << s;
  EXPECT_NE(s.find("No USDT perpetual was found for this ticker. "), std::string::npos) << s;
  EXPECT_TRUE(s.ends_with("No extreme conditions detected. Metrics are within normal ranges.")) << s;
  const auto item = item_with(d, false);
  EXPECT_EQ(item["error"], "no futures data");
  EXPECT_FALSE(item.contains("report"));
  EXPECT_TRUE(item_with(d, true).contains("report"));
  // failed upper-cases the ticker. The JSON is compared by value, so the key order in the literal
  // does not matter.
  EXPECT_EQ(failed("btc-perp", "invalid ticker"), nlohmann::json({{"error", "invalid ticker"}, {"ticker", "BTC-PERP"}}));
}

TEST(Report, SummaryAndRowsOfAFullCard) {
  Data d = card([](Data& x) {
    x.price = 2345.678;
    x.price_change_pct_24h = -1.234;
    x.futures_volume_usd = 1e9;
    x.funding_rate_8h = 0.06;
    x.global_long_short_ratio = 1.5;
    x.global_ratio_24h_min = 1.5;
    x.global_ratio_24h_max = 2;
    x.ratio_extreme = "low";
    // This second assignment overrides the -1.234 set above, which is why the summary shows
    // "+2.00%".
    x.price_change_pct_24h = 2;
    x.oi_change_pct_24h = 5;
    x.rsi_14 = 75;
    x.warnings = {"Spot ticker unavailable", "CoinGecko: no coin match"};
  });
  const std::string s = summary(d);
  EXPECT_TRUE(s.starts_with("ETH (ETHUSDT) trades at $2,345.678, +2.00% in 24 hours. Leverage stress score ")) << s;
  EXPECT_NE(s.find("out of 100: Elevated, watch closely. "), std::string::npos) << s;
  EXPECT_NE(s.find("(+0.0600% per 8 hours), longs are paying"), std::string::npos) << s;
  EXPECT_NE(s.find("while open interest is up +5.0%"), std::string::npos) << s;
  EXPECT_NE(s.find("hourly RSI is 75.0, technically overbought"), std::string::npos) << s;
  // The summary must contain none of the sequence that speakable rewrites into ", ".
  EXPECT_EQ(s.find("\xE2\x80\x94"), std::string::npos) << s;
  const auto rows = metric_rows(d);
  ASSERT_EQ(rows.size(), 22u);
  EXPECT_EQ(rows[14].label, "Global long/short");
  EXPECT_EQ(rows[14].value, "1.50x (24h low)");
  EXPECT_EQ(rows[10].value, "+0.0600%");
  EXPECT_EQ(rows[8].label, "Weekly volume median (daily, 7d)");
  // Row 0 is market cap, which this card never sets.
  EXPECT_EQ(rows[0].value, "N/A");
  const std::string r = report(d);
  EXPECT_NE(r.find("Stress score: "), std::string::npos);
  EXPECT_TRUE(r.ends_with("\n\nSome fields unavailable: Spot ticker unavailable; CoinGecko: no coin match")) << r;
}

TEST(Speakable, RewordsForSpeech) {
  EXPECT_EQ(speakable("Calm \xE2\x80\x94 low  leverage\tstress "), "Calm, low leverage stress");
  EXPECT_EQ(speakable("x (+0.0100% / 8h) OI RSI(14, 1h)"), "x (+0.0100% per 8 hours) open interest hourly RSI");
}

TEST(Cut, KeepsAtMostTheMaximumInCharacters) {
  const std::string exact(3'500, 'a');
  // A text of exactly max characters comes back unchanged, with no ellipsis.
  EXPECT_EQ(cut(exact, 3'500, false), exact);
  // 3,501 characters: cut before the last blank of the first 3,499.
  std::string longer = std::string(3'000, 'a') + " " + std::string(400, 'b') + " " + std::string(99, 'c');
  ASSERT_EQ(longer.size(), 3'501u);
  EXPECT_EQ(cut(longer, 3'500, false), std::string(3'000, 'a') + " " + std::string(400, 'b') + kEllipsis);
  // With sentences: after the full stop of the last ". ".
  std::string text;
  while (chars(text) <= 900) text += "One sentence here. ";
  const std::string s = cut(text, 900, true);
  EXPECT_TRUE(s.ends_with("here." + kEllipsis)) << s;
  EXPECT_LE(chars(s), 900u);
  // Multi-byte characters are counted and kept whole.
  std::string euros;
  for (int i = 0; i < 10; ++i) euros += "\xE2\x82\xAC";
  EXPECT_EQ(cut(euros, 10, false), euros);
  // Twelve bytes are four three-byte characters, which leaves room for the ellipsis as the fifth.
  EXPECT_EQ(cut(euros, 5, false), euros.substr(0, 12) + kEllipsis);
  // A cut that leaves nothing.
  EXPECT_EQ(cut("   x", 2, false), kEllipsis);
}

}  // namespace
}  // namespace tw::control::report
