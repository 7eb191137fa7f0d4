#include "adapters/venue_binance_wire_frame.h"

#include "adapters/venue_binance_wire.h"
#include "fakes/fake_server.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

namespace tw::adapters::binance {
namespace {

using types::Market;

std::string combined(const std::string& event) { return R"({"stream":"btcusdt@aggTrade","data":)" + event + "}"; }

// Identical down to the bits of the numbers, so a reader that rounds differently shows.
::testing::AssertionResult same(const Trades& got, const Trades& want) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " trades, want " << want.size();
  }
  for (size_t i = 0; i < got.size(); ++i) {
    const auto& g = got[i];
    const auto& w = want[i];
    if (g.symbol != w.symbol || std::bit_cast<uint64_t>(g.price) != std::bit_cast<uint64_t>(w.price) ||
        std::bit_cast<uint64_t>(g.size) != std::bit_cast<uint64_t>(w.size) || g.ts != w.ts || g.id != w.id ||
        g.market != w.market || g.is_buyer_maker != w.is_buyer_maker || g.exchange != w.exchange) {
      return ::testing::AssertionFailure() << "got " << g.symbol << " " << g.price << " " << g.size << " " << g.ts << " "
                                           << g.id << " " << g.is_buyer_maker << ", want " << w.symbol << " " << w.price
                                           << " " << w.size << " " << w.ts << " " << w.id << " " << w.is_buyer_maker;
    }
  }
  return ::testing::AssertionSuccess();
}

// The on-demand reader, where it answers, and the stream's handler both agree with the lenient reader.
::testing::AssertionResult agrees(const std::string& frame) {
  const Trades want = frame::read_lenient(frame, Market::Perp);
  if (auto fast = frame::read_ondemand(frame, Market::Perp)) {
    if (auto r = same(*fast, want); !r) return r << " (on-demand reader)";
  }
  if (auto r = same(parse_stream_frame(frame, Market::Perp), want); !r) return r << " (handler)";
  return ::testing::AssertionSuccess();
}

TEST(BinanceFrameReaders, AgreeOnOrdinaryAndOddFrames) {
  const std::string recorded = fakes::fixture("binance/ws_usdm_aggTrade.json");  // pretty-printed
  const std::string trade = R"({"e":"aggTrade","E":1,"s":"BTCUSDT","a":7,"p":"42000.10","q":"0.015","T":5,"m":true})";
  struct Case {
    std::string frame;
    bool fast_reads;  // the on-demand reader decides it alone
    size_t trades;
  };
  const Case cases[] = {
      {combined(recorded), true, 1},
      {combined(fakes::fixture("binance/ws_spot_aggTrade.json")), true, 1},
      {" \r\n\t" + combined(trade) + " \n", true, 1},
      {combined(R"({ "s" : "X" , "m" : false , "p" : 12 , "q" : -3 , "T" : "1700000000123" , "a" : -0 })"), true, 1},
      {combined(R"({"s":"X","m":false})"), true, 1},                  // price, size, time and id read 0
      {combined(R"({"s":"X","m":true,"p":"abc","q":null,"T":true,"a":"4.2"})"), true, 1},
      {combined(R"({"s":"X","m":true,"p":"1e400","q":"-","T":"+12","a":"99999999999999999999"})"), true, 1},
      {combined(R"({"s":"","m":true})"), true, 1},                   // an empty symbol is the symbol sent
      {combined(R"({"s":"X","m":"true"})"), true, 0},
      {combined(R"({"s":5,"m":false})"), true, 0},
      {combined(R"({"m":false,"p":"1"})"), true, 0},
      {combined("{}"), true, 0},
      {combined("5"), true, 0},
      {combined("null"), true, 0},
      {trade, true, 0},                                               // a bare event
      {fakes::fixture("binance/ws_spot_subscribe_response.json"), true, 0},
      {fakes::fixture("binance/ws_spot_combined_serverShutdown.json"), true, 0},
      {"{}", true, 0},
      // Numbers as fractions or exponents, and integers too long for the plain reader.
      {combined(R"({"s":"X","m":true,"p":12.5,"q":2e-3,"T":1.9e3,"a":-3})"), false, 1},
      {combined(R"({"s":"X","m":true,"T":9223372036854775807,"a":18446744073709551615})"), false, 1},
      {combined(R"({"s":"X","m":true,"a":123456789012345678901234567890})"), false, 1},
      {combined(R"({"s":"X","m":true,"a":-9223372036854775809})"), false, 1},
      {combined(R"({"s":"X","m":true,"E":1e400})"), false, 0},       // overflows: not a document
      {combined(R"({"s":"X","m":true,"a":0123})"), false, 0},        // leading zero
      {combined(R"({"s":"X","m":true,"a":-})"), false, 0},
      // Escapes, in values and in keys ("\u0073" is "s"), and bytes beyond ASCII.
      {combined(R"({"s":"BTC\u0055SDT","m":true,"p":"\u0031.5"})"), false, 1},
      {combined(R"({"\u0073":"X","m":true})"), false, 1},
      {combined(R"({"s":"X\"Y","m":true})"), false, 1},
      {R"({"str\u0065am":"x","d\u0061ta":)" + trade + "}", false, 1},
      {R"({"stream":"é","data":)" + trade + "}", false, 1},
      {R"({"stream":")" + std::string("\xff") + R"(","data":)" + trade + "}", false, 0},  // not UTF-8
      {R"({"stream":"a)" + std::string("\x01") + R"(b","data":)" + trade + "}", false, 0},  // raw control byte
      // Nesting and repeats: the last "data" and the last of each member count.
      {combined(R"({"s":"X","m":true,"x":{"s":"Z","m":false},"b":[["1","2"]]})"), false, 1},
      {R"({"meta":{"data":5},"data":)" + trade + "}", false, 1},
      {combined(R"({"s":"X","m":true,"p":"1","p":"2","s":"Y"})"), false, 1},
      {combined(R"({"s":"X","m":true,"m":"no"})"), false, 0},
      {R"({"data":)" + trade + R"(,"data":5})", false, 0},
      {R"({"data":7,"data":)" + trade + "}", false, 1},
      {"[" + combined(trade) + "]", false, 0},
      {R"({"x":)" + combined(trade) + "}", false, 0},
      // JSON beyond the plain shape: the lenient reader decides.
      {combined(R"({"s":"X","m":false,"a":18446744073709551615})"), false, 1},
      {combined(R"({"s":"X","m":false,"p":1.5e3,"q":0.25})"), false, 1},
      {combined(R"({"s":"X\u0059","m":false})"), false, 1},
      {combined(R"({"s":"X","m":false,"s":"Y"})"), false, 1},
      {R"({"data":{"s":"X","m":true},"data":{"s":"Y","m":false}})", false, 1},
      {combined(R"({"s":"X","m":true,"x":{"y":[1]}})"), false, 1},
      // Not JSON: cut short, trailing text, bad literals, stray commas.
      {combined(trade).substr(0, 60), false, 0},
      {combined(trade) + ",", false, 0},
      {combined(trade) + " x", false, 0},
      {combined(trade) + "{}", false, 0},
      {combined(R"({"s":"X","m":tru})"), false, 0},
      {combined(R"({"s":"X","m":truex})"), false, 0},
      {combined(R"({"s":"X","m":true,})"), false, 0},
      {R"({,"data":)" + trade + "}", false, 0},
      {R"({"data" )" + trade + "}", false, 0},
      {"", false, 0},
      {"not json {", false, 0},
      {"null", false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(agrees(c.frame)) << c.frame;
    EXPECT_EQ(frame::read_ondemand(c.frame, Market::Perp).has_value(), c.fast_reads) << c.frame;
    EXPECT_EQ(parse_stream_frame(c.frame, Market::Perp).size(), c.trades) << c.frame;
  }
}

TEST(BinanceFrameReaders, OnDemandReaderKeepsTheRecordedValues) {
  const Trades got = *frame::read_ondemand(combined(fakes::fixture("binance/ws_usdm_aggTrade.json")), Market::Spot);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ(got[0].price, 0.001);
  EXPECT_DOUBLE_EQ(got[0].size, 100);
  EXPECT_EQ(got[0].ts, 123456785);
  EXPECT_EQ(got[0].id, 5933014);
  EXPECT_TRUE(got[0].is_buyer_maker);
  EXPECT_EQ(got[0].market, Market::Spot);
  EXPECT_EQ(got[0].exchange, types::ExchangeId::Binance);
}

// Every cut, every dropped byte and every byte replaced by one of a few telling ones, in a real frame:
// the readers never disagree and nothing crashes.
TEST(BinanceFrameReaders, AgreeOnEveryDamagedCopyOfARealFrame) {
  const std::string frame =
      R"({"stream":"btcusdt@aggTrade","data":{"e":"aggTrade","E":1700000000123,"s":"BTCUSDT","a":5933014,)"
      R"("p":"42000.10","q":"0.015","nq":"0.01","f":100,"l":105,"T":1700000000120,"m":true}})";
  const char replacements[] = {'"', '\\', '{', '}', '[', ',', ':', '0', '9', '-', '.', 'e', 'x', ' ', '\x01', '\x80'};
  for (size_t at = 0; at <= frame.size(); ++at) {
    ASSERT_TRUE(agrees(frame.substr(0, at))) << "cut at " << at;
    if (at == frame.size()) break;
    ASSERT_TRUE(agrees(frame.substr(0, at) + frame.substr(at + 1))) << "byte " << at << " dropped";
    for (char r : replacements) {
      std::string damaged = frame;
      damaged[at] = r;
      ASSERT_TRUE(agrees(damaged)) << damaged;
    }
  }
}

}  // namespace
}  // namespace tw::adapters::binance
