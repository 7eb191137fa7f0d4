// The venue fakes trade many symbols: each symbol has its own tape, its REST history and its stream
// subscribers, and the flood spreads every venue's trades over the asked mix.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "fakes/binance_fake.h"
#include "fakes/bitget_fake.h"
#include "fakes/bybit_fake.h"
#include "fakes/gate_fake.h"
#include "fakes/htx_fake.h"
#include "fakes/kucoin_fake.h"
#include "fakes/mexc_fake.h"
#include "fakes/okx_fake.h"
#include "fakes/test_clients.h"
#include "fakes/trade_flood.h"
#include "json/json.h"

namespace tw::fakes {
namespace {

using namespace test_clients;

// "2x" is refused because stod consumes only the "2" and the check sees 1 of 2 characters used.
// ",," makes an empty entry whose name is empty.
TEST(SymbolMix, ReadsWeightsAndRefusesBadEntries) {
  struct Case {
    const char* text;
    SymbolMix want;
  } cases[] = {
      {"BTCUSDT=35,ETHUSDT=35,SOLUSDT=1.5", {{"BTCUSDT", 35}, {"ETHUSDT", 35}, {"SOLUSDT", 1.5}}},
      {"BTCUSDT,ETHUSDT", {{"BTCUSDT", 1}, {"ETHUSDT", 1}}},
      {"BTCUSDT=0", {}},
      {"BTCUSDT=-1", {}},
      {"BTCUSDT=x", {}},
      {"BTCUSDT=2x", {}},
      {"=3", {}},
      {"BTCUSDT,,ETHUSDT", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_symbol_mix(c.text), c.want) << c.text;
}

// 12,000 a second for 0.1s makes total = 1200. Venue made % 3 gives 400 each. Weights 3:1:1 sum to
// 5, so 400 picks are 80 full round-robin cycles: 240, 80, 80 exactly.
TEST(TradeFlood, EveryVenueGetsTheAskedMixOfSymbolsInBatches) {
  // The maker runs on the flood's thread, so the tallies it writes are guarded.
  std::mutex mutex;
  std::map<std::pair<size_t, std::string>, int> got;
  size_t batches = 0;
  bool one_symbol_each = true;
  TradeFlood flood;
  // 1,200 trades: 400 on each venue, 3:1:1 over the symbols.
  flood.start({"a", "b", "c"}, 12'000, 0.1, {{"BTCUSDT", 3}, {"ETHUSDT", 1}, {"SOLUSDT", 1}},
              [&](size_t venue, std::vector<MadeTrade> trades) {
                std::lock_guard lock(mutex);
                ++batches;
                for (const MadeTrade& t : trades) {
                  ++got[{venue, t.symbol}];
                  // run stamps every trade of a batch with one wall_ms just before handing it
                  // over, so a batch must share both its symbol and ts_ms.
                  one_symbol_each &= t.symbol == trades.front().symbol && t.ts_ms == trades.front().ts_ms;
                }
              });
  // wait joins the thread, so every maker call has finished before the tallies are read.
  const TradeFlood::Made made = flood.wait();
  for (size_t v = 0; v < 3; ++v) {
    EXPECT_EQ((got[{v, "BTCUSDT"}]), 240) << v;
    EXPECT_EQ((got[{v, "ETHUSDT"}]), 80) << v;
    EXPECT_EQ((got[{v, "SOLUSDT"}]), 80) << v;
  }
  // per_venue keeps the order in which start first saw the venues.
  EXPECT_EQ(made.per_venue, (std::vector<std::pair<std::string, uint64_t>>{{"a", 400}, {"b", 400}, {"c", 400}}));
  EXPECT_EQ((made.per_symbol.at({"b", "ETHUSDT"})), 80u);
  // Paced in ticks, not trade by trade: a tick hands over a batch per venue and symbol.
  EXPECT_TRUE(one_symbol_each);
  // Fewer than 300 batches means more than four trades per batch on average; handing trades over
  // one by one would make 1200 batches.
  EXPECT_LT(batches * 4, 1'200u);

  // Without a mix every trade is of the default symbol.
  got.clear();
  // start joins any earlier thread before reusing the flood. 1000 a second for 0.01s is 10 trades.
  // This maker takes no lock because only the flood's thread writes got until wait joins it.
  flood.start({"a"}, 1'000, 0.01, {}, [&](size_t venue, std::vector<MadeTrade> trades) {
    for (const MadeTrade& t : trades) ++got[{venue, t.symbol}];
  });
  flood.wait();
  EXPECT_EQ(got, (std::map<std::pair<size_t, std::string>, int>{{{0, "BTCUSDT"}, 10}}));
}

// The GET uses the default 2s deadline. An error fails the test, but the body, then possibly
// empty, is still returned.
std::string get_body(const FakeServer& server, const std::string& target) {
  auto r = http_call(server, http::verb::get, target);
  EXPECT_FALSE(r.error) << target;
  return r.res.body();
}

// Per venue: how it lists a symbol and makes a perpetual trade, where its metadata and its trade
// history of a symbol are, and where the rows of that history sit in the answer.
struct Venue {
  const char* name;
  std::function<void(const std::string& symbol)> list;
  std::function<void(MadeTrade)> make;
  const FakeServer* server;
  // Some venues spell the symbol apart from its base, hence a function of the base rather than a
  // fixed target.
  std::function<std::string(const std::string& base)> history;  // target for a base asset ("ETH")
  // An empty pointer selects the whole answer, for venues whose history is a top-level array.
  const char* rows;                                                // JSON pointer to the rows
  // Empty skips the metadata check.
  std::string eth_meta;                                            // ETH's metadata target, or ""
  std::string eth_meta_has;                                        // and a text its answer holds
  bool history_has_ids = true;                                     // MEXC's deals carry no id
};

// Trades go BTC, ETH, ETH, BTC, ETH, so the histories must hold 2 and 3. With one tape per symbol
// the newest ids are kFirstMadeId+1 and kFirstMadeId+2. A shared tape would have numbered them up
// to kFirstMadeId+4.
TEST(VenueTapes, EachSymbolHasItsOwnHistoryAndListing) {
  BinanceFake binance;
  BybitFake bybit;
  OkxFake okx;
  BitgetFake bitget;
  GateFake gate;
  HtxFake htx;
  KucoinFake kucoin;
  MexcFake mexc;
  // Binance's list does nothing and it has no metadata target; KuCoin's history writes BTC as XBT.
  const std::vector<Venue> venues = {
      {"binance", [](const std::string&) {}, [&](MadeTrade t) { binance.make_trade(false, t); }, &binance.server(),
       [](const std::string& b) { return "/fapi/v1/aggTrades?symbol=" + b + "USDT&limit=1000"; }, "", "", ""},
      {"bybit", [&](const std::string& s) { bybit.list_symbol(s); }, [&](MadeTrade t) { bybit.make_trade(false, t); },
       &bybit.server(), [](const std::string& b) { return "/v5/market/recent-trade?category=linear&symbol=" + b + "USDT"; },
       "/result/list", "/v5/market/instruments-info?category=linear&symbol=ETHUSDT", R"("baseCoin":"ETH")"},
      {"okx", [&](const std::string& s) { okx.list_symbol(s); }, [&](MadeTrade t) { okx.make_trade(false, t); },
       &okx.server(), [](const std::string& b) { return "/api/v5/market/trades?instId=" + b + "-USDT-SWAP"; }, "/data",
       "/api/v5/public/instruments?instType=SWAP&instId=ETH-USDT-SWAP", R"("ctVal":"0.01")"},
      {"bitget", [&](const std::string& s) { bitget.list_symbol(s); }, [&](MadeTrade t) { bitget.make_trade(false, t); },
       &bitget.server(), [](const std::string& b) { return "/api/v2/mix/market/fills?symbol=" + b + "USDT"; }, "/data",
       "/api/v2/mix/market/contracts?symbol=ETHUSDT", R"("symbol":"ETHUSDT")"},
      {"gate", [&](const std::string& s) { gate.list_symbol(s); }, [&](MadeTrade t) { gate.make_trade(false, t); },
       &gate.server(), [](const std::string& b) { return "/api/v4/futures/usdt/trades?contract=" + b + "_USDT"; }, "",
       "/api/v4/futures/usdt/contracts/ETH_USDT", R"("quanto_multiplier":"10")"},
      {"htx", [&](const std::string& s) { htx.list_symbol(s); }, [&](MadeTrade t) { htx.make_trade(false, t); },
       &htx.server(), [](const std::string& b) { return "/linear-swap-ex/market/history/trade?contract_code=" + b + "-USDT&size=2000"; },
       "/data", "/linear-swap-api/v1/swap_contract_info?contract_code=ETH-USDT", R"("contract_size":0.001)"},
      {"kucoin", [&](const std::string& s) { kucoin.list_symbol(s); }, [&](MadeTrade t) { kucoin.make_trade(false, t); },
       &kucoin.futures(), [](const std::string& b) { return "/api/v1/trade/history?symbol=" + (b == "BTC" ? std::string("XBT") : b) + "USDTM"; },
       "/data", "/api/v1/contracts/ETHUSDTM", R"("multiplier":0.001)"},
      {"mexc", [&](const std::string& s) { mexc.list_symbol(s); }, [&](MadeTrade t) { mexc.make_trade(false, t); },
       &mexc.server(), [](const std::string& b) { return "/api/v1/contract/deals/" + b + "_USDT"; }, "/data",
       "/api/v1/contract/detail?symbol=ETH_USDT", R"("contractSize":0.0001)", false},
  };
  for (const Venue& v : venues) {
    SCOPED_TRACE(v.name);
    v.list("ETHUSDT");
    if (!v.eth_meta.empty()) {
      EXPECT_NE(get_body(*v.server, v.eth_meta).find(v.eth_meta_has), std::string::npos);
    }
    for (const char* symbol : {"BTCUSDT", "ETHUSDT", "ETHUSDT", "BTCUSDT", "ETHUSDT"}) {
      MadeTrade t;
      t.symbol = symbol;
      t.ts_ms = 1'700'000'000'000;
      t.price = "100.5";
      t.size = "2";
      v.make(std::move(t));
    }
    for (const auto& [base, want] : {std::pair{"BTC", 2u}, std::pair{"ETH", 3u}}) {
      // Parsing without exceptions marks bad JSON as discarded, which the assertion reports with
      // the base.
      const auto answer = nlohmann::json::parse(get_body(*v.server, v.history(base)), nullptr, false);
      ASSERT_FALSE(answer.is_discarded()) << base;
      // at() with a JSON pointer throws when the path is absent, and gtest reports that as a
      // failure.
      const auto& rows = answer.at(nlohmann::json::json_pointer(v.rows));
      EXPECT_EQ(rows.size(), want) << base << ": " << rows.dump();
      // Each symbol numbers its own trades.
      if (v.history_has_ids) {
        // Searching the dumped rows for the digits matches the id whether a venue writes it as a
        // number or as a string.
        EXPECT_NE(rows.dump().find(std::to_string(kFirstMadeId + want - 1)), std::string::npos) << rows.dump();
      }
    }
  }
}

// make_trade answers how many sockets received the push, which is what each expectation counts.
TEST(VenueTapes, APushReachesOnlyTheSocketsSubscribedToItsSymbol) {
  OkxFake okx;
  okx.list_symbol("ETHUSDT");
  okx.stream_made_trades_only();
  TestWs eth(okx.server(), "/ws/v5/public");
  TestWs btc_spot(okx.server(), "/ws/v5/public");
  eth.write_text(R"({"args":[{"channel":"trades","instId":"ETH-USDT-SWAP"}],"op":"subscribe"})");
  btc_spot.write_text(R"({"args":[{"channel":"trades","instId":"BTC-USDT"}],"op":"subscribe"})");
  // Each first read takes the subscribe acknowledgement, so later reads see only pushes.
  ASSERT_TRUE(eth.read().has_value());  // the acknowledgements
  ASSERT_TRUE(btc_spot.read().has_value());

  MadeTrade t;
  t.symbol = "ETHUSDT";
  t.price = "3000.1";
  t.size = "1";
  EXPECT_EQ(okx.make_trade(false, t), 1u);
  t.symbol = "BTCUSDT";
  // The perpetual (false) has no BTC subscriber, while the spot market (true) has btc_spot.
  EXPECT_EQ(okx.make_trade(false, t), 0u);  // nobody asked for BTC-USDT-SWAP
  EXPECT_EQ(okx.make_trade(true, t), 1u);
  const auto push = nlohmann::json::parse(eth.read().value_or("{}"));
  EXPECT_EQ(push["arg"]["instId"], "ETH-USDT-SWAP");
  EXPECT_EQ(push["data"][0]["instId"], "ETH-USDT-SWAP");
  EXPECT_EQ(nlohmann::json::parse(btc_spot.read().value_or("{}"))["arg"]["instId"], "BTC-USDT");
  // This read times out, stays pending, and is picked up by the read at 754, which then gets the
  // batch.
  EXPECT_EQ(eth.read(200ms), std::nullopt);

  // A batch of one symbol is one push listing its trades oldest first, numbered on.
  std::vector<MadeTrade> batch(3, t);
  for (auto& b : batch) b.symbol = "ETHUSDT";
  // One push goes to the one ETH socket, listing all three trades.
  EXPECT_EQ(okx.make_trades(false, batch), 1u);
  const auto three = nlohmann::json::parse(eth.read().value_or("{}"));
  ASSERT_EQ(three["data"].size(), 3u) << three.dump();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(three["data"][i]["tradeId"], std::to_string(kFirstMadeId + 1 + i));
  EXPECT_EQ(eth.read(200ms), std::nullopt);
}

}  // namespace
}  // namespace tw::fakes
