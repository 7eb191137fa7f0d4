/*
 * Checks the subscribe builders in three ways: exact wire text against hand-written strings,
 * grouping and order on a list of 120 symbols, and agreement with recorded documentation requests
 * compared as parsed JSON with chosen keys erased. It also covers empty input, KuCoin id
 * numbering, and the Gate ping text from the Gate wire header. The Gate cases share one clock
 * value, so their "time" shows the milliseconds dropped.
 */
#include "adapters/subscriptions.h"

#include "adapters/venue_gate_wire.h"

#include "fakes/fake_server.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <functional>

namespace tw::adapters {
namespace {

using types::Market;

// Keys are the venue symbols. Canonical symbol and multiplier never reach a message, so they are
// fixed.
StreamSymbolMap map_of(std::initializer_list<const char*> venue_symbols) {
  StreamSymbolMap m;
  for (const char* s : venue_symbols) m[s] = StreamSymbol{"X", 1};
  return m;
}

// 2023-11-14T22:13:20.999Z: the Gate message carries whole seconds, truncated.
constexpr int64_t kNowMs = 1'700'000'000'999;

// Strings are compared byte for byte, so key order and the absence of blanks are asserted too. In
// the KuCoin perpetual case, ids follow the map's sorted keys: ETHUSDTM gets 1 and XBTUSDTM gets
// 2.
TEST(Subscribe, ExactWireTextOfEveryBuilder) {
  struct Case {
    const char* name;
    std::vector<std::string> got;
    std::vector<std::string> want;
  };
  // Two symbols fit in one group for every grouped builder, so each gives a single message.
  const std::vector<std::string> two = {"BTCUSDT", "ETHUSDT"};
  const Case cases[] = {
      {"bybit", bybit_subscribe(two),
       {R"({"args":["publicTrade.BTCUSDT","publicTrade.ETHUSDT"],"op":"subscribe"})"}},
      {"okx perp", okx_subscribe(Market::Perp, two),
       {R"({"args":[{"channel":"trades","instId":"BTC-USDT-SWAP"},{"channel":"trades","instId":"ETH-USDT-SWAP"}],"op":"subscribe"})"}},
      {"okx spot", okx_subscribe(Market::Spot, {"ETHUSDC"}),
       {R"({"args":[{"channel":"trades","instId":"ETH-USDC"}],"op":"subscribe"})"}},
      {"bitget perp", bitget_subscribe(Market::Perp, two),
       {R"({"args":[{"channel":"trade","instId":"BTCUSDT","instType":"USDT-FUTURES"},{"channel":"trade","instId":"ETHUSDT","instType":"USDT-FUTURES"}],"op":"subscribe"})"}},
      {"bitget spot", bitget_subscribe(Market::Spot, {"BTCUSDT"}),
       {R"({"args":[{"channel":"trade","instId":"BTCUSDT","instType":"SPOT"}],"op":"subscribe"})"}},
      {"gate perp", gate_subscribe(map_of({"BTC_USDT"}), kGateFuturesTrades, kNowMs),
       {R"({"channel":"futures.trades","event":"subscribe","payload":["BTC_USDT"],"time":1700000000})"}},
      {"gate perp, one per contract", gate_subscribe(map_of({"BTC_USDT", "NAS100_USDT"}), kGateFuturesTrades, kNowMs),
       {R"({"channel":"futures.trades","event":"subscribe","payload":["BTC_USDT"],"time":1700000000})",
        R"({"channel":"futures.trades","event":"subscribe","payload":["NAS100_USDT"],"time":1700000000})"}},
      {"gate perp ping", {tier2::gate_ping_text(Market::Perp)}, {R"({"channel":"futures.ping","time":0})"}},
      {"gate spot ping", {tier2::gate_ping_text(Market::Spot)}, {R"({"channel":"spot.ping","time":0})"}},
      {"gate spot", gate_subscribe(map_of({"ETH_USDT"}), kGateSpotTrades, kNowMs),
       {R"({"channel":"spot.trades","event":"subscribe","payload":["ETH_USDT"],"time":1700000000})"}},
      {"mexc", mexc_subscribe(map_of({"BTC_USDT"})), {R"({"method":"sub.deal","param":{"symbol":"BTC_USDT"}})"}},
      {"mexc, one per contract", mexc_subscribe(map_of({"BTC_USDT", "ETH_USDT"})),
       {R"({"method":"sub.deal","param":{"symbol":"BTC_USDT"}})", R"({"method":"sub.deal","param":{"symbol":"ETH_USDT"}})"}},
      {"htx perp", htx_subscribe(map_of({"BTC-USDT"})), {R"({"id":"BTC-USDT","sub":"market.BTC-USDT.trade.detail"})"}},
      {"htx perp, one per code", htx_subscribe(map_of({"BTC-USDT", "ETH-USDT"})),
       {R"({"id":"BTC-USDT","sub":"market.BTC-USDT.trade.detail"})",
        R"({"id":"ETH-USDT","sub":"market.ETH-USDT.trade.detail"})"}},
      {"htx spot", htx_subscribe(map_of({"btcusdt"})), {R"({"id":"btcusdt","sub":"market.btcusdt.trade.detail"})"}},
      {"kucoin perp", kucoin_subscribe(map_of({"ETHUSDTM", "XBTUSDTM"}), Market::Perp),
       {R"({"id":1,"privateChannel":false,"response":true,"topic":"/contractMarket/execution:ETHUSDTM","type":"subscribe"})",
        R"({"id":2,"privateChannel":false,"response":true,"topic":"/contractMarket/execution:XBTUSDTM","type":"subscribe"})"}},
      {"kucoin spot", kucoin_subscribe(map_of({"BTC-USDT"}), Market::Spot),
       {R"({"id":1,"privateChannel":false,"response":true,"topic":"/market/match:BTC-USDT","type":"subscribe"})"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Subscribe, GroupsInListOrder) {
  std::vector<std::string> symbols;
  // Index i gives S<i>USDT, so the first entry of message k names symbol k times the group size.
  // Groups of 50 give 50, 50 and 20; groups of 10 give twelve full groups.
  for (int i = 0; i < 120; ++i) symbols.push_back("S" + std::to_string(i) + "USDT");
  // The first entry of the second and of the last message name the first symbols after full groups.
  auto okx_second = [](const nlohmann::json& m) { return m["args"][0]["instId"].get<std::string>(); };
  // Bitget entries share OKX's shape, so the same extractor works; only the instId form differs,
  // with no "-SWAP".
  auto bitget_second = okx_second;
  auto bybit_second = [](const nlohmann::json& m) { return m["args"][0].get<std::string>(); };
  struct Case {
    const char* name;
    std::function<std::vector<std::string>(const std::vector<std::string>&)> build;
    std::vector<size_t> sizes;
    std::function<std::string(const nlohmann::json&)> first_of;
    std::string want_second_first;
    std::string want_last_first;
  };
  const Case cases[] = {
      {"okx", [](const auto& s) { return okx_subscribe(Market::Perp, s); }, {50, 50, 20}, okx_second, "S50-USDT-SWAP",
       "S100-USDT-SWAP"},
      {"bitget", [](const auto& s) { return bitget_subscribe(Market::Perp, s); }, {50, 50, 20}, bitget_second, "S50USDT",
       "S100USDT"},
      {"bybit", [](const auto& s) { return bybit_subscribe(s); }, std::vector<size_t>(12, 10), bybit_second,
       "publicTrade.S10USDT", "publicTrade.S110USDT"},
  };
  for (const auto& c : cases) {
    auto msgs = c.build(symbols);
    std::vector<size_t> sizes;
    for (const auto& m : msgs) sizes.push_back(nlohmann::json::parse(m)["args"].size());
    EXPECT_EQ(sizes, c.sizes) << c.name;
    ASSERT_GE(msgs.size(), 2u) << c.name;
    EXPECT_EQ(c.first_of(nlohmann::json::parse(msgs[1])), c.want_second_first) << c.name;
    EXPECT_EQ(c.first_of(nlohmann::json::parse(msgs.back())), c.want_last_first) << c.name;
    // Exactly one group's worth of symbols must stay in one message, with no trailing empty one.
    const std::vector<std::string> one_group(symbols.begin(), symbols.begin() + static_cast<long>(c.sizes[0]));
    EXPECT_EQ(c.build(one_group).size(), 1u) << c.name;
  }
  // Bybit's last group is short too.
  const std::vector<std::string> twenty_three(symbols.begin(), symbols.begin() + 23);
  // 23 symbols are 10, 10 and 3, so the last message holds S20 through S22.
  EXPECT_EQ(bybit_subscribe(twenty_three).back(),
            R"({"args":["publicTrade.S20USDT","publicTrade.S21USDT","publicTrade.S22USDT"],"op":"subscribe"})");
}

// Grouped builders and map-walking builders alike produce nothing from empty input.
TEST(Subscribe, EmptyListGivesNoMessage) {
  EXPECT_TRUE(bybit_subscribe({}).empty());
  EXPECT_TRUE(okx_subscribe(Market::Perp, {}).empty());
  EXPECT_TRUE(bitget_subscribe(Market::Spot, {}).empty());
  EXPECT_TRUE(gate_subscribe({}, kGateSpotTrades, kNowMs).empty());
  EXPECT_TRUE(mexc_subscribe({}).empty());
  EXPECT_TRUE(htx_subscribe({}).empty());
  EXPECT_TRUE(kucoin_subscribe({}, Market::Perp).empty());
}

// The map's key order A, B, C gives ids 1, 2 and 3. A second call matches the first, so the
// counter does not carry over between calls.
TEST(Subscribe, KucoinIdsStartAtOneForEveryList) {
  auto three = map_of({"A", "B", "C"});
  auto first = kucoin_subscribe(three, Market::Spot);
  auto again = kucoin_subscribe(three, Market::Spot);
  ASSERT_EQ(first.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(nlohmann::json::parse(first[i])["id"], nlohmann::json(i + 1));
  EXPECT_EQ(first, again);
}

// The recorded subscribe requests of the venues' documentation, read as JSON (key order and blanks do
// not matter on the wire). Request ids are the client's choice and are left out of the comparison; the
// remaining differences are listed where they occur.
nlohmann::json recorded(const char* path, std::initializer_list<const char*> drop = {"id"}) {
  // Request ids are the client's choice, so "id" is erased by default. Erasing a key the object
  // lacks changes nothing.
  auto j = nlohmann::json::parse(fakes::fixture(path));
  for (const char* key : drop) j.erase(key);
  return j;
}
nlohmann::json built(const std::string& text, std::initializer_list<const char*> drop = {"id"}) {
  auto j = nlohmann::json::parse(text);
  for (const char* key : drop) j.erase(key);
  return j;
}

TEST(Subscribe, AgreesWithTheRecordedRequests) {
  // Spot BTCUSDT becomes instId BTC-USDT, which must equal the documented request apart from its
  // id.
  EXPECT_EQ(built(okx_subscribe(Market::Spot, {"BTCUSDT"})[0]), recorded("okx/ws_subscribe_trades_request.json"));
  EXPECT_EQ(built(bitget_subscribe(Market::Perp, {"BTCUSDT"})[0]),
            recorded("bitget/ws_futures_trade_subscribe_request.json"));
  EXPECT_EQ(built(bitget_subscribe(Market::Spot, {"BTCUSDT"})[0]),
            recorded("bitget/ws_spot_trade_subscribe_request.json"));
  // The documented "time" is a placeholder (123456); ours is the clock's seconds.
  EXPECT_EQ(built(gate_subscribe(map_of({"BTC_USDT"}), kGateFuturesTrades, kNowMs)[0], {"time"}),
            recorded("gate/ws_futures_trades_subscribe_request.json", {"time"}));
  // The MEXC request carries no id, so nothing is erased and every key is compared.
  EXPECT_EQ(built(mexc_subscribe(map_of({"BTC_USDT"}))[0], {}), recorded("mexc/ws_contract_sub_deal_request.json", {}));
  EXPECT_EQ(built(htx_subscribe(map_of({"BTC-USDT"}))[0]), recorded("htx/ws_linear_sub_trade_detail_request.json"));
  EXPECT_EQ(built(kucoin_subscribe(map_of({"BTC-USDT"}), Market::Spot)[0]),
            recorded("kucoin/ws_spot_subscribe_match_request.json"));

  // Differences from the recordings: the perpetual KuCoin example leaves out "privateChannel" (false is
  // the venue's default); the HTX spot example subscribes several topics as one array in one message,
  // where ours sends one topic per message.
  auto kucoin_perp = built(kucoin_subscribe(map_of({"XBTUSDM"}), Market::Perp)[0], {"id", "privateChannel"});
  EXPECT_EQ(kucoin_perp, recorded("kucoin/ws_perp_subscribe_execution_request.json"));
  // Only the shapes are checked here: the recording sends "sub" as an array, and ours sends a
  // single string.
  EXPECT_TRUE(recorded("htx/ws_spot_sub_trade_detail_request.json")["sub"].is_array());
  EXPECT_TRUE(built(htx_subscribe(map_of({"btcusdt"}))[0])["sub"].is_string());
}

}  // namespace
}  // namespace tw::adapters
