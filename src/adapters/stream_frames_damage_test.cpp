// Every venue's stream reader against damaged copies of its recorded messages: each cut, each dropped
// byte and each byte replaced by a character that changes the JSON's shape. A reader may give fewer
// trades, none, or trades with a field read as 0 (ingest drops those); it must not throw or crash.
// (Binance's two readers have a sweep of their own that also compares them.) And every venue's trade
// row reader against the recorded rows it accepts with each member's value swapped for one of the
// wrong type or range.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "adapters/venue_binance_wire.h"
#include "adapters/venue_bitget.h"
#include "adapters/venue_bybit.h"
#include "adapters/venue_gate.h"
#include "adapters/venue_htx.h"
#include "adapters/venue_kucoin.h"
#include "adapters/venue_mexc.h"
#include "adapters/venue_okx.h"
#include "fakes/fake_server.h"
#include "json/json.h"

namespace tw::adapters {
namespace {

using types::Market;

// One stream reader under test. The venue folder and file prefix choose which recorded messages
// feed `read`; the market only names the test case.
struct Reader {
  const char* venue;  // the fixtures folder
  Market market;
  const char* prefix;  // the fixtures read: ws_<prefix>*.json
  std::function<Trades(std::string_view)> read;
};

// Gives every listed venue code the canonical symbol BTCUSDT with its own multiplier, so readers
// that take a map get an entry for each code listed here.
StreamSymbolMap subs(std::initializer_list<std::pair<const char*, double>> codes) {
  StreamSymbolMap map;
  for (const auto& [code, multiplier] : codes) map[code] = StreamSymbol{"BTCUSDT", multiplier};
  return map;
}

// The order of this list fixes each test's parameter index. The list is rebuilt identically by
// each test and by the instantiation. Bitget, Gate, HTX and KuCoin appear twice, once per market,
// told apart by prefix.
std::vector<Reader> readers() {
  const auto okx_subs = subs({{"BTC-USDT-SWAP", 0.01}, {"BTC-USDT", 1}});
  const auto gate_subs = subs({{"BTC_USDT", 0.0001}});
  const auto htx_subs = subs({{"BTC-USDT", 0.001}, {"btcusdt", 1}});
  const auto kucoin_subs = subs({{"XBTUSDTM", 0.001}, {"BTC-USDT", 1}});
  const auto mexc_subs = subs({{"BTC_USDT", 0.0001}});
  return {
      {"bybit", Market::Perp, "", [](std::string_view t) { return bybit::handle_frame(t, Market::Perp).trades; }},
      {"okx", Market::Perp, "", [=](std::string_view t) { return okx::parse_stream_frame(t, Market::Perp, okx_subs); }},
      {"bitget", Market::Perp, "futures", [](std::string_view t) { return tier2::bitget_stream_frame(t, Market::Perp); }},
      {"bitget", Market::Spot, "spot", [](std::string_view t) { return tier2::bitget_stream_frame(t, Market::Spot); }},
      {"gate", Market::Perp, "futures",
       [=](std::string_view t) { return tier2::gate_stream_message(t, Market::Perp, gate_subs); }},
      {"gate", Market::Spot, "spot",
       [=](std::string_view t) { return tier2::gate_stream_message(t, Market::Spot, gate_subs); }},
      {"htx", Market::Perp, "linear",
       [=](std::string_view t) { return tier2::htx_stream_message(t, Market::Perp, htx_subs).trades; }},
      {"htx", Market::Spot, "spot",
       [=](std::string_view t) { return tier2::htx_stream_message(t, Market::Spot, htx_subs).trades; }},
      {"kucoin", Market::Perp, "perp",
       [=](std::string_view t) { return tier2::kucoin_stream_frame(t, Market::Perp, kucoin_subs); }},
      {"kucoin", Market::Spot, "spot",
       [=](std::string_view t) { return tier2::kucoin_stream_frame(t, Market::Spot, kucoin_subs); }},
      {"mexc", Market::Perp, "contract", [=](std::string_view t) { return tier2::mexc_stream_frame(t, mexc_subs); }},
  };
}

// The venue's recorded stream messages, written compactly as they come over the wire.
std::vector<std::string> recorded_messages(const Reader& r) {
  std::vector<std::string> out;
  // Bybit and OKX use an empty prefix, so every ws_ file in their folders is read.
  const std::string prefix = std::string("ws_") + r.prefix;
  for (const auto& entry : std::filesystem::directory_iterator(fakes::fixtures_dir() + "/" + r.venue)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".json")) continue;
    // With no callback and exceptions off, an unreadable fixture parses to a discarded value and
    // is skipped. dump() rewrites the rest compactly, so damage offsets refer to the wire-form
    // text.
    auto parsed = nlohmann::json::parse(fakes::fixture(std::string(r.venue) + "/" + name), nullptr, false);
    if (!parsed.is_discarded()) out.push_back(parsed.dump());
  }
  return out;
}

// Runs the reader once and records any exception, with the damage kind, offset and damaged text,
// without stopping the sweep. The result is ignored, because fewer or zeroed trades are allowed.
void expect_sound(const Reader& r, const std::string& text, const char* what, size_t at) {
  try {
    (void)r.read(text);
  } catch (const std::exception& e) {
    ADD_FAILURE() << r.venue << " " << what << " at " << at << " threw " << e.what() << ": " << text;
  } catch (...) {
    ADD_FAILURE() << r.venue << " " << what << " at " << at << " threw: " << text;
  }
}

class StreamFrames : public ::testing::TestWithParam<size_t> {};

TEST_P(StreamFrames, DamagedRecordedMessagesNeverThrow) {
  const Reader r = readers()[GetParam()];
  const auto recorded = recorded_messages(r);
  // A wrong prefix or empty folder would make the sweep pass with nothing tested, so at least one
  // message is required.
  ASSERT_FALSE(recorded.empty());
  for (const std::string& text : recorded) {
    expect_sound(r, text, "whole", 0);
    // Every strict prefix, from the empty string up to one byte short; the whole text was checked
    // just above.
    for (size_t cut = 0; cut < text.size(); ++cut) expect_sound(r, text.substr(0, cut), "cut", cut);
    for (size_t i = 0; i < text.size(); ++i) {
      std::string dropped = text;
      dropped.erase(i, 1);
      expect_sound(r, dropped, "dropped byte", i);
      // Quote, closing brace, opening bracket, a digit, and 0xFF, which is never valid UTF-8. A
      // byte already equal to the replacement is skipped, so every call differs from the
      // recording.
      for (char c : {'"', '}', '[', '0', '\xff'}) {
        if (text[i] == c) continue;
        std::string replaced = text;
        replaced[i] = c;
        expect_sound(r, replaced, "replaced byte", i);
      }
    }
  }
}

// One case per reader index. Names join venue and market, and no venue and market pair repeats in
// readers(), so every name is unique.
INSTANTIATE_TEST_SUITE_P(EveryVenue, StreamFrames, ::testing::Range<size_t>(0, readers().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           const Reader r = readers()[info.param];
                           return std::string(r.venue) + "_" + (r.market == Market::Perp ? "perp" : "spot");
                         });

// A single-row trade parser, named by the fixtures folder whose payloads seed it.
struct RowReader {
  const char* venue;
  std::function<std::optional<types::NormalizedTrade>(const nlohmann::json&)> read;
};

// Gate appears twice on the same folder, with its futures and its spot parser. That is why the
// test names at the instantiation append the index.
std::vector<RowReader> row_readers() {
  const std::string sym = "BTCUSDT";
  return {
      {"binance", [](const nlohmann::json& r) { return binance::parse_agg_trade(r, Market::Perp); }},
      {"bybit", [](const nlohmann::json& r) { return bybit::parse_trade(r, Market::Perp); }},
      {"okx", [=](const nlohmann::json& r) { return okx::parse_trade(r, Market::Perp, sym, 0.01); }},
      {"bitget", [=](const nlohmann::json& r) { return tier2::bitget_trade(r, Market::Perp, sym); }},
      {"gate", [=](const nlohmann::json& r) { return tier2::gate_futures_trade(r, sym, 0.0001); }},
      {"gate", [=](const nlohmann::json& r) { return tier2::gate_spot_trade(r, sym); }},
      {"htx", [=](const nlohmann::json& r) { return tier2::htx_trade(r, Market::Perp, sym, 0.001); }},
      {"kucoin", [=](const nlohmann::json& r) { return tier2::kucoin_trade(r, Market::Perp, sym, 0.001); }},
      {"mexc", [=](const nlohmann::json& r) { return tier2::mexc_trade(r, sym, 0.0001); }},
  };
}

// Every object anywhere in the venue's recorded payloads that the reader turns into a trade.
std::vector<nlohmann::json> accepted_rows(const RowReader& r) {
  // Recursively visits every value of every parseable file in the folder, stream and REST alike.
  // Each object the reader turns into a trade becomes a seed row.
  std::vector<nlohmann::json> rows;
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& j) {
    if (j.is_object()) {
      // A throw on some unrelated object only means it is not a seed. Throws are checked later, on
      // the seeds with their members changed.
      try {
        if (r.read(j)) rows.push_back(j);
      } catch (...) {
      }
    }
    // Objects and arrays are both descended; iterating an object visits its values.
    if (j.is_structured())
      for (const auto& child : j) walk(child);
  };
  for (const auto& entry : std::filesystem::directory_iterator(fakes::fixtures_dir() + "/" + r.venue)) {
    auto parsed = nlohmann::json::parse(fakes::fixture(std::string(r.venue) + "/" + entry.path().filename().string()),
                                        nullptr, false);
    if (!parsed.is_discarded()) walk(parsed);
  }
  return rows;
}

class TradeRowReaders : public ::testing::TestWithParam<size_t> {};

TEST_P(TradeRowReaders, WrongTypedMembersNeverThrow) {
  const RowReader r = row_readers()[GetParam()];
  const auto rows = accepted_rows(r);
  // If the reader accepted no recorded object, there would be nothing to alter, so this must not
  // be empty.
  ASSERT_FALSE(rows.empty());
  // Wrong types and ranges: null, empty and non-numeric strings, a negative string and number,
  // zero, a huge double, a boolean, empty containers, a digit string beyond the int64 range, and
  // the int64 maximum.
  const nlohmann::json odd[] = {nullptr, "", "x", "-1", -1, 0, 1e300, true, nlohmann::json::array(),
                                nlohmann::json::object(), "99999999999999999999999", 9'223'372'036'854'775'807LL};
  for (const auto& row : rows) {
    // One member is altered at a time, first swapped for each odd value and then removed, so the
    // other members stay as recorded.
    for (const auto& [key, value] : row.items()) {
      for (const auto& swap : odd) {
        nlohmann::json changed = row;
        changed[key] = swap;
        try {
          (void)r.read(changed);
        } catch (const std::exception& e) {
          ADD_FAILURE() << r.venue << ": " << e.what() << ": " << changed.dump();
        }
      }
      nlohmann::json without = row;
      without.erase(key);
      try {
        (void)r.read(without);
      } catch (const std::exception& e) {
        ADD_FAILURE() << r.venue << ": " << e.what() << ": " << without.dump();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryVenue, TradeRowReaders, ::testing::Range<size_t>(0, row_readers().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           // The index suffix keeps Gate's two entries distinct.
                           return std::string(row_readers()[info.param].venue) + "_" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace tw::adapters
