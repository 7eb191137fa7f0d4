/*
 * Exercises the panel commands on a TrainerRig with fake Binance and CoinGecko servers and a
 * driven clock. Sessions are put straight into the app state, and panel drives the get_panel
 * coroutine to completion on the rig's clock. The cases cover sessions that get no panel, failed
 * downloads reported as warnings in step order, blind price scaling and ATH hiding, the series
 * format with the display offset, a build from an empty computed set, and the market context used
 * for decision capture.
 */
#include "bt/context/panel_commands.h"

#include <gtest/gtest.h>

#include "bt/context/panel.h"
#include "bt/session/session_start.h"
#include "bt/session/trade_inputs.h"
#include "bt/session/trainer_test_support.h"
#include "bt/store/candles.h"
#include "bt/store/market_tables.h"

namespace tw::bt {
namespace {

using fakes::HttpReply;
using testing::drive;
using testing::kDay;
using testing::kHour;
using testing::kMin;
using testing::TrainerRig;
using json = nlohmann::json;

// A small coin's session twenty days back.
uint64_t add_session(TrainerRig& rig, std::string mode, std::string source, bool blind = false, double scale = 1) {
  replay::Session s;
  s.symbol = "AUSDT";
  s.source = std::move(source);
  s.mode = std::move(mode);
  // Onboarding 400 days back lets the futures-daily step start well before the cursor.
  s.onboard_ms = rig.clock.now_ms() - 400 * kDay;
  // The cursor is floored to a whole minute, and start_ms gets the same value.
  s.start_ms = s.cursor_ms = (rig.clock.now_ms() - 20 * kDay) / kMin * kMin;
  s.blind = blind;
  s.price_scale = scale;
  std::lock_guard lock(rig.state->sessions_mutex);
  // Ids are taken under the sessions mutex, which the commands also lock when they read a session.
  s.id = rig.state->next_id++;
  rig.state->sessions[s.id] = s;
  return s.id;
}

int64_t cursor_of(TrainerRig& rig, uint64_t id) { return session(*rig.state, id)->cursor_ms; }

Result<nlohmann::ordered_json> panel(TrainerRig& rig, uint64_t id) { return drive(rig.clock, get_panel(rig.state, id)); }

std::vector<std::string> strings(const nlohmann::ordered_json& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.get<std::string>());
  return out;
}

TEST(TrainerPanel, NotOfferedOutsideSmallCoinsOnBinance) {
  TrainerRig rig;
  const size_t before = rig.http->count();
  // Covers both reasons: majors on binance fails the mode check, and shitcoins on bitunix fails
  // the source check.
  for (auto [mode, source, reason] : {std::tuple{"majors", "binance", "The data panel is only shown in Shitcoin mode"},
                                      std::tuple{"shitcoins", "bitunix",
                                                 "Listed on Bitunix only: price action only (every metric comes from "
                                                 "Binance + CoinGecko)"}}) {
    const uint64_t id = add_session(rig, mode, source);
    auto got = panel(rig, id);
    ASSERT_TRUE(got) << got.error().message;
    // Comparing the whole dump pins the key order as well as every empty default.
    EXPECT_EQ(got->dump(), std::string(R"({"available":false,"reason":")") + reason +
                               R"(","price":"","price_quality":null,"change_24h":"","change_positive":null,)"
                               R"("score":null,"badges":[],"flags":[],"rows":[],"warnings":[],"quirks":[],"fixes":[]})");
    EXPECT_EQ(get_panel_series(*rig.state, id)->dump(), R"({"funding":[],"oi":[]})");
  }
  // Neither session made an HTTP request for either command.
  EXPECT_EQ(rig.http->count(), before);
  // Id 99 was never added, so both commands fail with the lookup error.
  EXPECT_EQ(panel(rig, 99).error().message, "unknown session");
  EXPECT_EQ(get_panel_series(*rig.state, 99).error().message, "unknown session");
}

TEST(TrainerPanel, FailedDownloadsBecomeWarningsInStepOrder) {
  TrainerRig rig;
  // Every Binance endpoint the fetch uses answers 500, and CoinGecko's search fails too, so
  // ensure_cg stops at the coin id.
  for (const char* path : {"/fapi/v1/klines", "/api/v3/klines", "/fapi/v1/fundingRate", "/fapi/v1/markPriceKlines",
                           "/fapi/v1/indexPriceKlines", "/fapi/v1/premiumIndexKlines", "/futures/data/openInterestHist",
                           "/futures/data/globalLongShortAccountRatio", "/futures/data/topLongShortAccountRatio",
                           "/futures/data/topLongShortPositionRatio", "/futures/data/takerlongshortRatio"})
    rig.binance_fake.server().outage(path, HttpReply::json(R"({"msg":"down"})", 500));
  rig.cg_fake.server().outage("/api/v3/search", HttpReply::status_only(500));
  const uint64_t id = add_session(rig, "shitcoins", "binance");
  auto got = panel(rig, id);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE((*got)["available"].get<bool>());
  // The panel is still built from whatever is stored, with all 22 card rows.
  EXPECT_EQ((*got)["rows"].size(), 22u);
  std::vector<std::string> labels;
  for (const auto& w : strings((*got)["warnings"])) {
    if (!w.starts_with("fetch failed: ")) continue;
    // 14 is the length of "fetch failed: ", and the label is the text before the first ": " after
    // it.
    const std::string rest = w.substr(14);
    labels.push_back(rest.substr(0, rest.find(": ")));
  }
  // Sixteen labels in prepare_ahead's step order, with the seven futures-data kinds in their table
  // order.
  EXPECT_EQ(labels, (std::vector<std::string>{"futures 1m", "spot 1m", "futures daily", "spot daily", "funding",
                                              "mark price", "index price", "premium index", "oi_5m", "glsr_5m",
                                              "ttar_5m", "ttpr_5m", "taker_5m", "oi_1h", "glsr_1h", "CoinGecko"}));
  // The failures lead; the rebuild's own gaps follow them.
  const auto all = strings((*got)["warnings"]);
  ASSERT_GT(all.size(), labels.size());
  for (size_t i = 0; i < labels.size(); ++i) EXPECT_TRUE(all[i].starts_with("fetch failed: ")) << all[i];
  // The first of the rebuild's own warnings comes right after the last fetch failure.
  EXPECT_EQ(all[labels.size()], "Spot ticker unavailable");
  // With no time offset set, as_of_s is just the cursor in whole seconds.
  EXPECT_EQ((*got)["as_of_s"], cursor_of(rig, id) / 1000);
}

TEST(TrainerPanel, OfflineBlindSessionShowsTheScaledPriceAndHidesTheAth) {
  TrainerRig rig;
  // With the feeds offline, the checks below expect no fetch warning at all.
  feeds::OFFLINE = true;
  const uint64_t id = add_session(rig, "shitcoins", "binance", true, 2.5);
  const int64_t t = cursor_of(rig, id);
  {
    std::lock_guard lock(rig.state->db->mutex);
    auto& conn = rig.state->db->conn;
    std::vector<Candle> minutes;
    // A day of spot minutes up to the cursor gives a price of 2, which the scale of 2.5 shows as
    // $5.
    for (int64_t m = t - kDay; m < t; m += kMin) minutes.push_back({m, 2, 3, 1, 2, 1, 10, 0.5, 5, 1});
    ASSERT_TRUE(db::upsert_1m(conn, "AUSDT", "spot", minutes));
    // One daily candle three days back gives the ATH of 4; against the unscaled price of 2 that is
    // -50.00%.
    ASSERT_TRUE(db::upsert_daily(conn, "AUSDT", "binance_1d", {{t - 3 * kDay, 4, 1, 2, 100}}));
  }
  auto got = panel(rig, id);
  ASSERT_TRUE(got) << got.error().message;
  for (const auto& w : strings((*got)["warnings"])) EXPECT_FALSE(w.starts_with("fetch failed")) << w;
  EXPECT_EQ((*got)["price"], "$5");
  EXPECT_EQ((*got)["price_quality"].dump(), R"({"q":"exact","note":"Spot 1m close at the cursor"})");
  // While the session is blind and undecided, the ATH price is left out and only the percentage
  // shows.
  EXPECT_EQ((*got)["rows"][21]["value"], "(-50.00%)");
  EXPECT_EQ((*got)["rows"][21]["quality"], "approx");

  {
    std::lock_guard lock(rig.state->sessions_mutex);
    // Marking the session decided ends the disguise for the ATH row, but the panel price stays
    // scaled.
    rig.state->sessions[id].decided = true;
  }
  auto after = panel(rig, id);
  EXPECT_EQ((*after)["rows"][21]["value"], "$4 (-50.00%)");
  EXPECT_EQ((*after)["price"], "$5");
}

TEST(TrainerPanel, SeriesInSecondsWithTheDisplayOffset) {
  TrainerRig rig;
  const uint64_t id = add_session(rig, "shitcoins", "binance");
  {
    std::lock_guard lock(rig.state->sessions_mutex);
    // The cursor is one millisecond before the second settlement at 1'700'003'600'001, so only the
    // first settlement is returned.
    rig.state->sessions[id].cursor_ms = 1'700'003'600'000;
  }
  {
    std::lock_guard lock(rig.state->db->mutex);
    ASSERT_TRUE(db::upsert_funding(rig.state->db->conn, "AUSDT", {{1'700'000'000'500, 0.0001}, {1'700'003'600'001, 1}}));
    ASSERT_TRUE(db::upsert_fd(rig.state->db->conn, "AUSDT", "oi_1h", {{1'699'999'200'000, 5e6, 1}}));
  }
  // The 500 ms are dropped, 0.0001 x 100 gives 0.01, and the oi row's second value is not output.
  EXPECT_EQ(get_panel_series(*rig.state, id)->dump(), R"({"funding":[[1700000000,0.01]],"oi":[[1699999200,5000000.0]]})");
  {
    std::lock_guard lock(rig.state->sessions_mutex);
    rig.state->sessions[id].time_offset_s = 86'400;
  }
  // An offset of 86'400 s adds one day to each time.
  EXPECT_EQ((*get_panel_series(*rig.state, id))["funding"][0][0], 1'700'086'400);
}

TEST(TrainerPanel, RowsWithoutAQualityEntryReadDerived) {
  engine::Computed computed;
  // An empty computed set has no quality entries and no price, but the card still has 22 rows.
  const auto p = panel::build(computed, false, 1);
  ASSERT_EQ(p.rows.size(), 22u);
  EXPECT_EQ(p.rows[0].quality, engine::Quality::derived);
  EXPECT_EQ(p.rows[0].note, "");
  EXPECT_EQ(p.price, "N/A");
  EXPECT_FALSE(p.price_quality);
  EXPECT_EQ(p.quirks.size(), 4u);
  EXPECT_EQ(p.fixes.size(), 2u);
  // build scored a copy, so the caller's data still has no partial count.
  EXPECT_EQ(computed.data.composite_partial, std::nullopt);  // the score was written into a copy
}

TEST(TrainerPanel, DecisionContextOfASmallCoin) {
  TrainerRig rig;
  // Before install_market_context runs, market_context.at fails with this message.
  EXPECT_EQ(rig.state->market_context.at(rig.state->db->conn, "AUSDT", 0).error().message, "market context unavailable");
  install_market_context(*rig.state);
  std::lock_guard lock(rig.state->db->mutex);
  auto snap = rig.state->market_context.at(rig.state->db->conn, "AUSDT", 1'700'000'000'000);
  ASSERT_TRUE(snap) << snap.error().message;
  EXPECT_EQ(snap->data.size(), 43u);
  // On the empty database of a fresh rig, the snapshot's composite_partial is 0.
  EXPECT_EQ(snap->data["composite_partial"], 0);
  EXPECT_FALSE(snap->panel.contains("quirks"));
  EXPECT_FALSE(snap->panel.contains("fixes"));
  EXPECT_TRUE(snap->panel["available"].get<bool>());
  EXPECT_EQ(snap->quality.size(), 28u);
  // Nothing is stored for the coin, so the price's quality reads missing.
  EXPECT_EQ(snap->quality["price"]["q"], "missing");

  // The trade plan's capture of a small coin's decision context takes the three parts.
  replay::Session s;
  s.symbol = "AUSDT";
  s.source = "binance";
  s.mode = "shitcoins";
  // capture_context takes the data, panel and quality parts through the installed market_context.
  const json context = capture_context(rig.state->db->conn, s, model::Tf::h1, 1'700'000'000'000, rig.state->market_context);
  EXPECT_EQ(context["data"].size(), 43u);
  EXPECT_TRUE(context["panel"].contains("rows"));
  EXPECT_FALSE(context["panel"].contains("quirks"));
  EXPECT_EQ(context["quality"].size(), 28u);
}

}  // namespace
}  // namespace tw::bt
