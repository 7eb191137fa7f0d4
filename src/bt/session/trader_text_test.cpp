/*
 * Checks what a trader is left to read after a failure. A table of raw failure texts is run under
 * a normal and a blind disclosure, each paired with the text it must turn into. Then a blind
 * session's chart load fails offline through a ReplayRig, so the error comes from the real history
 * path rather than from a written string.
 */
#include "bt/session/trader_text.h"

#include <gtest/gtest.h>

#include <regex>

#include "bt/session/trainer_test_support.h"

namespace tw::bt {
namespace {

using testing::drive;
using testing::ReplayRig;

TEST(TraderText, FailuresReadWithoutTheirAddress) {
  const Disclosure plain{};
  // The blind disclosure carries the coin, so the blind cases show its names being removed, not
  // merely never present.
  const Disclosure blind{true, "1000PEPEUSDT"};
  const std::string kline =
      "http://127.0.0.1:41234/fapi/v1/klines?symbol=1000PEPEUSDT&interval=1m&startTime=1700000000000&endTime=1700003599999&limit=1000";
  struct Case {
    std::string text;
    Disclosure disclosure;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"offline mode: not fetching " + kline, plain, "offline: this window is not stored"},
      {"offline mode: not fetching " + kline, blind, "offline: this window is not stored"},
      {"network error: GET " + kline + ": Failed to connect to 127.0.0.1 port 41234 after 0 ms: Couldn't connect to server",
       plain, "Can't reach Binance: no connection"},
      {"network error: GET http://127.0.0.1:9/api/v1/futures/market/kline?symbol=ABCUSDT: timed out after 20000 ms", blind,
       "Can't reach Bitunix: timed out"},
      {"Binance HTTP 400 Bad Request: {\"code\":-1121,\"msg\":\"Invalid symbol.\"}", plain,
       "Binance HTTP 400 Bad Request: {\"code\":-1121,\"msg\":\"Invalid symbol.\"}"},
      // A dumped answer, a date, an epoch time and the coin's names stay hidden in blind mode.
      {"unexpected klines response: [[1700000000000,\"0.01\"]]", blind, "unexpected klines response"},
      {"1000PEPEUSDT has no data before 2023-05-05 00:00 UTC", blind, "the coin has no data before a hidden date"},
      {"PEPE funding from 1700000000000 missing", blind, "the coin funding from a hidden time missing"},
      {"Stop loss must be on the losing side of every entry", blind, "Stop loss must be on the losing side of every entry"},
      {"Cancelled", blind, "Cancelled"},
  };
  // Streaming the input after the check prints which raw text gave the wrong result.
  for (const auto& c : cases) EXPECT_EQ(trader_text(c.text, c.disclosure), c.shown) << c.text;
}

// A blind session whose chart needs history that is not stored, while offline: the reply names
// neither the coin nor any time.
TEST(TraderText, ABlindChartLoadThatFailsOfflineGivesNothingAway) {
  ReplayRig rig;
  // The second argument starts the session blind, and nothing decides it here, so its disclosure
  // stays blind.
  const uint64_t id = rig.begin(rig.start_ms, true);
  // The offline flag is global; it is cleared right after the load so the rest of the test runs
  // online.
  feeds::OFFLINE = true;
  auto chart = drive(rig.clock, get_chart_inner(rig.state, id, model::Tf::d1, 400));
  feeds::OFFLINE = false;
  ASSERT_FALSE(chart);
  // The raw message must name the coin, otherwise the checks below could pass without anything
  // being hidden.
  ASSERT_NE(chart.error().message.find("BTCUSDT"), std::string::npos) << chart.error().message;
  const std::string shown = for_trader(chart.error(), disclosure_of(*rig.state, id)).message;
  EXPECT_EQ(shown.find("BTC"), std::string::npos) << shown;
  // A run of nine or more digits would be an epoch time left in the text.
  EXPECT_FALSE(std::regex_search(shown, std::regex(R"(\d{9,})"))) << shown;
  EXPECT_EQ(shown, "offline: this window is not stored");
  // Decided sessions and unknown ones disclose as normal ones.
  EXPECT_FALSE(disclosure_of(*rig.state, 999).blind);
  EXPECT_TRUE(disclosure_of(*rig.state, id).blind);
}

}  // namespace
}  // namespace tw::bt
