/*
 * Tests the refusal readers against inline frames and recorded fixtures. The named readers run
 * through one table of cases. The order-based MEXC and Gate readers share an AnswerOrder across a
 * sequence of frames. symbols_named_in is checked on its whole-word rule.
 */
#include "adapters/refusals.h"

#include "fakes/fake_server.h"

#include <gtest/gtest.h>

namespace tw::adapters {
namespace {

StreamSymbolMap map_of(std::initializer_list<std::pair<const char*, const char*>> codes) {
  StreamSymbolMap subs;
  // The readers look only at canonical; the other StreamSymbol field is set to 1 throughout.
  for (const auto& [code, symbol] : codes) subs[code] = StreamSymbol{symbol, 1};
  return subs;
}

using Reader = std::vector<Refusal> (*)(std::string_view, const StreamSymbolMap&);

// Each case pairs a reader with a map in that venue's code style; acks and non-JSON text must give
// an empty list.
TEST(Refusals, NamedAnswersRefuseTheirSymbolOthersGiveNothing) {
  const StreamSymbolMap okx = map_of({{"BTC-USDT-SWAP", "BTCUSDT"}, {"ETH-USDT-SWAP", "ETHUSDT"}});
  const StreamSymbolMap plain = map_of({{"BTCUSDT", "BTCUSDT"}, {"ETHUSDT", "ETHUSDT"}});
  const StreamSymbolMap htx = map_of({{"BTC-USDT", "BTCUSDT"}, {"ETH-USDT", "ETHUSDT"}});
  // The id "1" case expects ETHUSDT, so this map's first symbol in iteration order must be
  // ETHUSDT.
  const StreamSymbolMap kucoin = map_of({{"ETHUSDTM", "ETHUSDT"}, {"XBTUSDTM", "BTCUSDT"}});
  struct Case {
    const char* name;
    Reader read;
    const StreamSymbolMap* subs;
    std::string frame;
    std::vector<Refusal> want;
  } cases[] = {
      {"okx names the instrument", okx_refusals, &okx,
       R"({"event":"error","code":"60018","msg":"Wrong URL or channel:trades,instId:ETH-USDT-SWAP doesn't exist.","connId":"a4"})",
       {{"ETHUSDT", "okx: Wrong URL or channel:trades,instId:ETH-USDT-SWAP doesn't exist."}}},
      // The recorded error names an instrument of no subscription: the batch was refused, all of it.
      {"okx recorded error", okx_refusals, &okx, fakes::fixture("okx/ws_subscribe_error.json"),
       {{"BTCUSDT", ""}, {"ETHUSDT", ""}}},
      {"okx ack", okx_refusals, &okx, fakes::fixture("okx/ws_subscribe_trades_ack.json"), {}},
      {"bitget arg", bitget_refusals, &plain,
       R"({"event":"error","arg":{"instType":"USDT-FUTURES","channel":"trade","instId":"ETHUSDT"},"code":30001,"msg":"instType:USDT-FUTURES,channel:trade,instId:ETHUSDT doesn't exist"})",
       {{"ETHUSDT", "bitget: instType:USDT-FUTURES,channel:trade,instId:ETHUSDT doesn't exist"}}},
      {"bitget ack", bitget_refusals, &plain, fakes::fixture("bitget/ws_futures_trade_subscribe_ack.json"), {}},
      {"bybit names the topic", bybit_refusals, &plain,
       R"({"success":false,"ret_msg":"error:Invalid symbol :[publicTrade.ETHUSDT]","conn_id":"c","op":"subscribe"})",
       {{"ETHUSDT", "bybit: error:Invalid symbol :[publicTrade.ETHUSDT]"}}},
      {"bybit ack", bybit_refusals, &plain, fakes::fixture("bybit/ws_subscribe_ack_linear.json"), {}},
      {"htx by our id", htx_refusals, &htx,
       R"({"id":"ETH-USDT","status":"error","err-code":"bad-request","err-msg":"invalid topic market.ETH-USDT.trade.detail","ts":1})",
       {{"ETHUSDT", "htx: invalid topic market.ETH-USDT.trade.detail"}}},
      {"htx ack", htx_refusals, &htx, fakes::fixture("htx/ws_linear_sub_trade_detail_ack.json"), {}},
      {"kucoin by topic", kucoin_refusals, &kucoin,
       R"({"id":"1","type":"error","code":404,"data":"topic /contractMarket/execution:XBTUSDTM is not found"})",
       {{"BTCUSDT", "kucoin: topic /contractMarket/execution:XBTUSDTM is not found"}}},
      {"kucoin by our id", kucoin_refusals, &kucoin, R"({"id":"1","type":"error","code":400,"data":"bad request"})",
       {{"ETHUSDT", "kucoin: bad request"}}},
      {"kucoin ack", kucoin_refusals, &kucoin, fakes::fixture("kucoin/ws_perp_subscribe_ack.json"), {}},
      {"not json", okx_refusals, &okx, "{\"error\" nope", {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Refusal> got = c.read(c.frame, *c.subs);
    for (Refusal& r : c.want) {
      // A wanted refusal with an empty note takes the first result's note, so the fixture cases
      // check only which symbols are refused, not the recorded text.
      if (r.note.empty()) r.note = got.empty() ? "" : got.front().note;
    }
    // Whole-vector equality means both the order and the count of refusals must match.
    EXPECT_EQ(got, c.want);
  }
}

// One counter spans the MEXC frames. The first ack takes BTCUSDT and the error takes ETHUSDT. The
// pong is skipped, the next ack takes SOLUSDT, and the last error finds no fourth symbol.
TEST(Refusals, UnnamedAnswersGoByTheOrderOfTheSubscribeMessages) {
  const StreamSymbolMap subs = map_of({{"BTC_USDT", "BTCUSDT"}, {"ETH_USDT", "ETHUSDT"}, {"SOL_USDT", "SOLUSDT"}});
  AnswerOrder mexc(subs);
  EXPECT_TRUE(mexc_refusals(fakes::fixture("mexc/ws_contract_sub_deal_ack.json"), mexc).empty());
  EXPECT_EQ(mexc_refusals(fakes::fixture("mexc/ws_contract_sub_error.json"), mexc),
            (std::vector<Refusal>{{"ETHUSDT", "mexc: Contract doesn't exist!"}}));
  EXPECT_TRUE(mexc_refusals(fakes::fixture("mexc/ws_contract_pong.json"), mexc).empty());  // no answer: not counted
  EXPECT_TRUE(mexc_refusals(fakes::fixture("mexc/ws_contract_sub_deal_ack.json"), mexc).empty());
  EXPECT_TRUE(mexc_refusals(fakes::fixture("mexc/ws_contract_sub_error.json"), mexc).empty());  // beyond the three

  // Gate gets a fresh counter: the ack takes BTCUSDT and the failing answer ETHUSDT, while the
  // trades update gives nothing.
  AnswerOrder gate(subs);
  EXPECT_TRUE(gate_refusals(fakes::fixture("gate/ws_futures_trades_subscribe_ack.json"), gate).empty());
  EXPECT_EQ(gate_refusals(R"({"time":1,"channel":"futures.trades","event":"subscribe","error":{"code":2,"message":"unknown contract ETH_USDT"},"result":{"status":"fail"}})",
                          gate),
            (std::vector<Refusal>{{"ETHUSDT", "gate: unknown contract ETH_USDT"}}));
  EXPECT_TRUE(gate_refusals(fakes::fixture("gate/ws_futures_trades_update.json"), gate).empty());
}

TEST(Refusals, CodesStandAsWholeWords) {
  const StreamSymbolMap subs = map_of({{"BTC-USDT", "BTCUSDT"}, {"ETH-USDT", "ETHUSDT"}});
  // Here BTC-USDT is followed by '-', so it is no whole word, and ETH-USDT does not occur.
  EXPECT_EQ(symbols_named_in(subs, "instId:BTC-USDT-SWAP doesn't exist"), std::vector<std::string>{});
  EXPECT_EQ(symbols_named_in(subs, "instId:ETH-USDT doesn't exist"), std::vector<std::string>{"ETHUSDT"});
  // A code that fills the whole text is bounded at both ends.
  EXPECT_EQ(symbols_named_in(subs, "ETH-USDT"), std::vector<std::string>{"ETHUSDT"});
}

}  // namespace
}  // namespace tw::adapters
