/*
 * Tests the settings fallback and the decision context against a fresh database. ContextRig stores
 * covered one-minute candles for its session. Each context case changes the session's listing
 * time, mode or source and calls capture_context again at the same cursor, so the cases build on
 * what earlier ones stored.
 */
#include "bt/session/trade_inputs.h"

#include <gtest/gtest.h>

#include "bt/store/candles.h"
#include "bt/store/coverage.h"
#include "bt/store/settings.h"
#include "bt/store/test_support.h"

namespace tw::bt {
namespace {

using json = nlohmann::json;
using testing::TempDir;

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;
// Rounded down to a whole hour, so the 1h bars start exactly at kT0 and at whole hours around it.
constexpr int64_t kT0 = 1'700'000'000'000 / kHour * kHour;

// A partial record keeps the other defaults. A wrong type, a negative account, a zero risk_pct or
// a non-object each fall back to all the defaults, as does unparseable text; only a dropped table
// is an error.
TEST(TradeInputs, StoredSettingsOrTheDefaults) {
  TempDir dir;
  auto conn = testing::open_fresh(dir);
  const sim::SimConfig defaults;
  EXPECT_EQ(*trade::load_cfg(conn), defaults);
  sim::SimConfig smaller = defaults;
  smaller.account = 5000;
  ASSERT_TRUE(db::set_setting(conn, "sim_cfg", json::parse(R"({"account":5000})")));
  EXPECT_EQ(*trade::load_cfg(conn), smaller);
  for (const char* text : {R"({"account":"5000"})", R"({"account":-1})", R"({"risk_pct":0})", R"("text")"}) {
    ASSERT_TRUE(db::set_setting(conn, "sim_cfg", json::parse(text)));
    EXPECT_EQ(*trade::load_cfg(conn), defaults) << text;
  }
  conn.raw().exec("UPDATE settings SET value = '{broken' WHERE key = 'sim_cfg'");
  EXPECT_EQ(*trade::load_cfg(conn), defaults);
  conn.raw().exec("DROP TABLE settings");
  EXPECT_FALSE(trade::load_cfg(conn));
}

struct ContextRig {
  TempDir dir;
  db::Conn conn = testing::open_fresh(dir);
  replay::Session session;

  // Minutes of `symbol` over [from, to), covered.
  void minutes(int64_t from, int64_t to) {
    std::vector<Candle> rows;
    // Every minute has close 10.5 and a quote volume of 100, so a bar of n minutes shows close
    // 10.5 and volume n × 100.
    for (int64_t t = from; t < to; t += kMin) rows.push_back({t, 10, 11, 9, 10.5, 1, 100, 0.5, 50, 3});
    ASSERT_TRUE(db::upsert_1m(conn, session.symbol, session.source, rows));
    ASSERT_TRUE(coverage::add(conn, session.symbol, session.source, from, to));
  }
};

TEST(TradeInputs, ContextHoldsTheBarsBeforeTheCursorFromTheListingOn) {
  ContextRig rig;
  rig.session.symbol = "NEWUSDT";
  rig.session.source = "binance";
  rig.session.mode = "majors";
  const int64_t cursor = kT0 + 30 * kMin;
  rig.session.onboard_ms = kT0 - 50 * kHour + 17 * kMin;  // inside the bar 50 hours back
  rig.minutes(kT0 - 60 * kHour, cursor);  // minutes from before the listing are never shown
  MarketContext market;
  // The snapshot returns fixed data, a panel that carries quirks and fixes, and quality, so the
  // test can see what capture_context strips.
  market.snapshot = [](db::Conn&, std::string_view, int64_t) -> Result<MarketSnapshot> {
    return MarketSnapshot{json{{"oi", 1}}, json{{"available", true}, {"quirks", 1}, {"fixes", 2}}, json{{"oi", "exact"}}};
  };
  const json got = capture_context(rig.conn, rig.session, model::Tf::h1, cursor, market);
  // A majors session gets no market keys, even with a working snapshot.
  EXPECT_EQ(got.size(), 4u) << got.dump();
  EXPECT_EQ(got["tf"], "1h");
  EXPECT_EQ(got["cursor_ms"], cursor);
  const auto& bars = got["candles_before"];
  ASSERT_EQ(bars.size(), 51u);  // the listing's bar, 49 full hours and the forming one
  EXPECT_EQ(bars[0][0], kT0 - 50 * kHour);
  EXPECT_EQ(bars.back()[0], kT0);
  EXPECT_EQ(bars.back().size(), 6u);
  EXPECT_EQ(bars.back()[5], 30 * 100.0);
  EXPECT_EQ(got["last_close"], 10.5);
  // Keys sorted as stored.
  EXPECT_EQ(got.begin().key(), "candles_before");

  // A long history is cut at 120 bars.
  rig.session.onboard_ms = kT0 - 500 * kHour;
  // With the listing 500 hours back and minutes from 200 hours back, the cap decides. from is kT0
  // − 119h, so the bars from kT0 − 119h through kT0 make 120.
  rig.minutes(kT0 - 200 * kHour, kT0 - 50 * kHour);
  EXPECT_EQ(capture_context(rig.conn, rig.session, model::Tf::h1, cursor, market)["candles_before"].size(), 120u);

  // A small coin from Binance adds the market context, its panel without quirks and fixes.
  rig.session.mode = "shitcoins";
  const json small = capture_context(rig.conn, rig.session, model::Tf::h1, cursor, market);
  EXPECT_EQ(small["data"], (json{{"oi", 1}}));
  EXPECT_EQ(small["panel"], (json{{"available", true}}));
  EXPECT_EQ(small["quality"], (json{{"oi", "exact"}}));
  // Bitunix coins, and an empty or failing market context, keep the four keys.
  EXPECT_EQ(capture_context(rig.conn, rig.session, model::Tf::h1, cursor, MarketContext{}).size(), 4u);
  MarketContext failing;
  failing.snapshot = [](db::Conn&, std::string_view, int64_t) -> Result<MarketSnapshot> { return fail("no rows"); };
  EXPECT_EQ(capture_context(rig.conn, rig.session, model::Tf::h1, cursor, failing).size(), 4u);
  // No minutes were stored under the bitunix source, so the context has no bars and a null
  // last_close. The market context is not consulted for a non-Binance source.
  rig.session.source = "bitunix";
  const json bitunix = capture_context(rig.conn, rig.session, model::Tf::h1, cursor, market);
  EXPECT_EQ(bitunix.size(), 4u);
  EXPECT_EQ(bitunix["last_close"], nullptr);
  EXPECT_TRUE(bitunix["candles_before"].empty());
}

}  // namespace
}  // namespace tw::bt
