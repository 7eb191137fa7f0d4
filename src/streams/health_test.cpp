/*
 * Exercises HealthMap. Table-driven scenarios each run their steps on a fresh map and then check
 * the fields of its single row. Further tests cover keying by source and symbol, removal by
 * symbol, the JSON field order and every state name.
 */
#include "streams/health.h"

#include <gtest/gtest.h>

#include <functional>

#include "json/json.h"

namespace tw::streams {
namespace {

constexpr types::SourceId kSrc = 4;  // okx:perp

// Supervision's change at each connection attempt.
void attempt(HealthMap& map, bool first) {
  map.update(kSrc, "BTCUSDT", [&](Health& h) {
    if (first) {
      h.state = Conn::Connecting;
    } else {
      // Only attempts after the first are counted, so n attempts give n - 1 reconnects.
      ++h.reconnects;
      h.state = Conn::Reconnecting;
    }
  });
}

// Records a failure unless exactly one row exists. With no rows it returns a default Health, so a
// missing row fails the field checks instead of indexing an empty vector.
Health only_row(const HealthMap& map) {
  auto rows = map.snapshot();
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? Health{} : rows[0];
}

TEST(HealthMap, Scenarios) {
  struct Case {
    const char* name;
    std::function<void(HealthMap&)> steps;
    Conn state;
    int64_t last_trade_ms;
    uint64_t trades;
    uint32_t reconnects;
    const char* note;
  };
  const Case cases[] = {
      {"touch without a row creates it live", [](HealthMap& m) { m.touch(kSrc, "BTCUSDT", 1000); }, Conn::Live, 1000,
       1, 0, ""},
      {"an older trade counts but keeps the latest time",
       [](HealthMap& m) {
         m.touch(kSrc, "BTCUSDT", 2000);
         // The older trade still adds to trades, but max keeps last_trade_ms at 2000.
         m.touch(kSrc, "BTCUSDT", 1500);
       },
       Conn::Live, 2000, 2, 0, ""},
      {"touch while backfilling keeps the state and the note",
       [](HealthMap& m) {
         m.set(kSrc, "BTCUSDT", Conn::Backfilling, "fetching");
         m.touch(kSrc, "BTCUSDT", 10);
       },
       Conn::Backfilling, 10, 1, 0, "fetching"},
      {"set with an empty note clears it",
       [](HealthMap& m) {
         m.set(kSrc, "BTCUSDT", Conn::Stale, "ws closed");
         // The note is replaced even by an empty one. The counters stay zero because no touch
         // happened.
         m.set(kSrc, "BTCUSDT", Conn::Reconnecting, "");
       },
       Conn::Reconnecting, 0, 0, 0, ""},
      {"a later touch clears the note too",
       [](HealthMap& m) {
         m.set(kSrc, "BTCUSDT", Conn::Stale, "ws closed");
         // A touch moves a stale row to live and clears its note.
         m.touch(kSrc, "BTCUSDT", 5);
       },
       Conn::Live, 5, 1, 0, ""},
      {"ten attempts, the first flagged first",
       [](HealthMap& m) {
         // The first attempt sets the state to connecting without counting. The other nine each
         // add a reconnect, leaving the state reconnecting with 9 reconnects.
         for (int i = 0; i < 10; ++i) attempt(m, i == 0);
       },
       Conn::Reconnecting, 0, 0, 9, ""},
      {"an update that changes nothing still creates the row", [](HealthMap& m) { m.update(kSrc, "BTCUSDT", [](Health&) {}); },
       Conn::Connecting, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    HealthMap map;
    c.steps(map);
    const Health row = only_row(map);
    EXPECT_EQ(row.src, kSrc) << c.name;
    EXPECT_EQ(row.symbol, "BTCUSDT") << c.name;
    EXPECT_EQ(row.state, c.state) << c.name;
    EXPECT_EQ(row.last_trade_ms, c.last_trade_ms) << c.name;
    EXPECT_EQ(row.trades, c.trades) << c.name;
    EXPECT_EQ(row.reconnects, c.reconnects) << c.name;
    EXPECT_EQ(row.note, c.note) << c.name;
  }
}

TEST(HealthMap, RowsAreKeyedBySourceAndSymbolAndLeaveWithTheirSymbol) {
  HealthMap map;
  map.touch(0, "BTCUSDT", 1);
  map.touch(1, "BTCUSDT", 2);
  map.touch(0, "ETHUSDT", 3);
  // update finds the existing (0, BTCUSDT) row, so the count stays at three.
  map.update(0, "BTCUSDT", [](Health& h) { h.backfilled += 7; });
  EXPECT_EQ(map.snapshot().size(), 3u);
  // Removal matches on the symbol alone, so the BTCUSDT rows of both source 0 and source 1 go.
  map.remove_symbol("BTCUSDT");
  auto rows = map.snapshot();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].symbol, "ETHUSDT");
}

TEST(HealthMap, JsonRowHasItsKeysInOrder) {
  Health h;
  h.src = 5;
  h.symbol = "BTCUSDT";
  h.state = Conn::Unsupported;
  h.last_trade_ms = 12;
  h.trades = 3;
  h.reconnects = 2;
  h.backfilled = 1;
  h.note = "x";
  EXPECT_EQ(health_json(h).dump(),
            R"({"src":5,"symbol":"BTCUSDT","state":"unsupported","last_trade_ms":12,"trades":3,"reconnects":2,"backfilled":1,"note":"x"})");
  const char* names[] = {"connecting", "live", "reconnecting", "backfilling", "stale", "unsupported"};
  // Casting 0 to 5 checks each name against the enum's explicit numbering.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(conn_name(static_cast<Conn>(i)), names[i]);
}

}  // namespace
}  // namespace tw::streams
