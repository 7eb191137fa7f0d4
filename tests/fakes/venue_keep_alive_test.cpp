// The keep-alive of the venues that answer or drive it on their own: a socket whose symbols do not
// trade for minutes stays up on the real venue, so it must on the fake.
#include <gtest/gtest.h>

#include "base/gzip.h"
#include "fakes/bybit_fake.h"
#include "fakes/htx_fake.h"
#include "fakes/test_clients.h"
#include "json/json.h"

namespace tw::fakes {
namespace {

using namespace test_clients;
using namespace std::chrono_literals;

// Bybit acknowledges each subscribe message (30 symbols take three) and answers each ping, in order.
TEST(VenueKeepAlive, BybitAnswersEverySubscribeAndEveryPing) {
  BybitFake bybit;
  TestWs ws(bybit.server(), "/v5/public/linear");
  const std::string ack = nlohmann::json::parse(fixture("bybit/ws_subscribe_ack_linear.json")).dump();
  const std::string pong = nlohmann::json::parse(fixture("bybit/ws_pong_linear.json")).dump();
  ws.write_text(R"({"args":["publicTrade.BTCUSDT"],"op":"subscribe"})");
  ws.write_text(R"({"args":["publicTrade.ETHUSDT"],"op":"subscribe"})");
  EXPECT_EQ(ws.read(), ack);
  EXPECT_EQ(ws.read(), ack);
  for (int i = 0; i < 3; ++i) {
    ws.write_text(R"({"op":"ping"})");
    EXPECT_EQ(ws.read(), pong) << i;
  }
}

// HTX pings every client on its own every period with its clock ({"ping":<ms>}, gzipped) besides the
// recorded ping after the subscription, however long no trade comes.
TEST(VenueKeepAlive, HtxPingsEveryPeriodWithItsClock) {
  HtxFake htx(100ms);
  htx.stream_made_trades_only();
  TestWs ws(htx.server(), "/linear-swap-ws");
  ws.write_text(R"({"id":"BTC-USDT","sub":"market.BTC-USDT.trade.detail"})");
  const auto recorded = nlohmann::json::parse(HtxFake::ping(false))["ping"].get<int64_t>();
  bool subbed = false, recorded_ping = false;
  std::vector<int64_t> own;  // the stamps of the venue's own pings
  for (int frames = 0; frames < 20 && own.size() < 3; ++frames) {
    const std::optional<std::string> frame = ws.read();
    ASSERT_TRUE(frame && ws.last_binary());
    const auto message = nlohmann::json::parse(base::inflate(*frame).value_or("null"));
    subbed |= message.value("subbed", "") == "market.BTC-USDT.trade.detail";
    if (!message.contains("ping")) continue;
    ws.write_text(nlohmann::json{{"pong", message["ping"]}}.dump());
    const int64_t stamp = message["ping"].get<int64_t>();
    if (stamp == recorded) {
      recorded_ping = true;
    } else {
      EXPECT_TRUE(own.empty() || stamp > own.back());
      own.push_back(stamp);
    }
  }
  EXPECT_TRUE(subbed);
  EXPECT_TRUE(recorded_ping);
  EXPECT_EQ(own.size(), 3u);
}

}  // namespace
}  // namespace tw::fakes
