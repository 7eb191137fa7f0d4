/*
 * Tests the force-order reader case by case against the fake's recorded order, then runs the whole
 * stream task against a fake Binance server on a virtual clock. Those runs cover storing and
 * pruning rows, the reconnect back-off, and the silence timeout. LiqRig wires a temporary
 * database, runtime, clock and fake into LiqDeps, and start spawns the task.
 */
#include "book/liquidations.h"

#include "book/test_support.h"
#include "store/db.h"

#include <gtest/gtest.h>

namespace tw::book {
namespace {

using fakes::BinanceBookFake;
using fakes::WsAction;
using fakes::WsRoute;
using testing::eventually;

// A fixed clock value, returned by the reader only for orders without a usable T.
constexpr int64_t kNow = 1'700'000'000'000;

TEST(ForceOrder, ReadsTheOrderOfACombinedStreamMessage) {
  struct Case {
    const char* order;  // members replacing those of the recorded order (BTCUSDT SELL 0.014 @ 9910)
    std::optional<Liquidation> row;
  };
  auto row = [](int64_t ts, const char* sym, bool sell, double px, double qty) {
    return std::optional<Liquidation>(Liquidation{ts, sym, sell, px, qty});
  };
  // Cases that leave T alone keep the recorded order's own T. Zero ap or z falls back to p or q,
  // numbers work as well as texts, and a null T gives kNow. Unreadable, zero or negative prices
  // are rejected.
  const std::vector<Case> cases = {
      {R"({"ap":"60000","z":"0.01"})", std::nullopt},  // 600 USD
      {R"({"ap":"60000","z":"0.02","T":1700000000500})", row(1'700'000'000'500, "BTCUSDT", true, 60000, 0.02)},
      {R"({"ap":"0","p":"2500","z":"1"})", row(1'568'014'460'893, "BTCUSDT", true, 2500, 1)},
      {R"({"ap":"2500","z":"0","q":"3"})", row(1'568'014'460'893, "BTCUSDT", true, 2500, 3)},
      {R"({"ap":2500,"z":1,"T":null})", row(kNow, "BTCUSDT", true, 2500, 1)},
      {R"({"S":"BUY","s":"DOGEUSDT","ap":"0.1","z":"20000"})", row(1'568'014'460'893, "DOGEUSDT", false, 0.1, 20000)},
      {R"({"s":""})", std::nullopt},
      {R"({"s":null})", std::nullopt},
      {R"({"s":5})", std::nullopt},
      {R"({"ap":"x","p":"0","z":"100"})", std::nullopt},
      {R"({"ap":"-5","p":"-5","z":"1000"})", std::nullopt},
      {R"({"ap":"1e300","z":"1e300"})", std::nullopt},  // overflows to infinity
  };
  for (const Case& c : cases) {
    auto got = read_force_order(BinanceBookFake::force_order_frame(c.order), kNow);
    ASSERT_EQ(got.has_value(), c.row.has_value()) << c.order;
    if (!got) continue;
    EXPECT_EQ(got->ts, c.row->ts) << c.order;
    EXPECT_EQ(got->symbol, c.row->symbol) << c.order;
    EXPECT_EQ(got->sell, c.row->sell) << c.order;
    EXPECT_DOUBLE_EQ(got->price, c.row->price) << c.order;
    EXPECT_DOUBLE_EQ(got->qty, c.row->qty) << c.order;
  }
  // Rejects empty and non-JSON text, a non-object, a data member without o, and a bare event that
  // lacks the data wrapper.
  for (const char* junk : {"", "not json", "[]", R"({"data":{"e":"forceOrder"}})",
                           R"({"e":"forceOrder","o":{"s":"BTCUSDT","ap":"9910","z":"1"}})"}) {
    EXPECT_FALSE(read_force_order(junk, kNow)) << junk;
  }
}

struct LiqRig {
  LiqRig() {
    auto opened = store::Db::open(dir.file("terminal.db"));
    if (!opened) throw std::runtime_error(opened.error().message);
    db = *opened;
    deps.db = db;
    deps.runtime = &rt;
    deps.clock = &clock;
    deps.ws_base = fake.ws_base();
    // Keeps an attempt on a server that never upgrades short.
    deps.config.connect_timeout_ms = 300;
    // Records each back-off wait so the tests can check its value and count.
    deps.on_wait = [this](int64_t ms) { waits.add(ms); };
  }
  void start() { task = rt.spawn(run_liquidations(deps)); }

  testing::TempDir dir;
  fakes::BinanceBookFake fake;
  base::VirtualClock clock;
  std::shared_ptr<store::Db> db;
  testing::Waits waits;
  LiqDeps deps;
  // Declared last, so the runtime and the task are destroyed before the database, fake and deps
  // that the task refers to.
  net::Runtime rt;
  net::ScopedTask task;
};

TEST(LiquidationStream, StoresOrdersOfAtLeastAThousandDollarsAndPrunesOldRows) {
  LiqRig rig;
  const int64_t now = rig.clock.now_ms();
  // One row lies just past three days and one just inside. The first stored row triggers a prune,
  // so only the second survives.
  rig.db->put_liq(now - 259'200'001, "ETHUSDT", true, 2000, 1);  // older than three days
  rig.db->put_liq(now - 259'199'000, "ETHUSDT", false, 2000, 2);
  WsRoute route;
  auto order = [&](std::string members) {
    return WsAction::send_text(BinanceBookFake::force_order_frame(
        "{" + members + ",\"T\":" + std::to_string(now) + "}"));
  };
  // 600 USD is dropped, the BUY worth 1,200 USD is stored, and XYZ at 2 x 600 is also 1,200 USD.
  // hold keeps the connection open.
  route.script = {order(R"("ap":"60000","z":"0.01")"), order(R"("ap":"60000","z":"0.02","S":"BUY")"),
                  order(R"("s":"XYZUSDT","ap":"2","z":"600")"), WsAction::hold()};
  rig.fake.set_force_stream(route);
  rig.start();

  // XYZ is the last scripted order, so once it is stored the earlier ones have been handled.
  ASSERT_TRUE(eventually([&] { return rig.db->get_liqs("XYZUSDT", 0).size() == 1; }, std::chrono::seconds(60)));
  const auto btc = rig.db->get_liqs("BTCUSDT", 0);
  ASSERT_EQ(btc.size(), 1u);
  EXPECT_DOUBLE_EQ(btc[0].qty, 0.02);
  EXPECT_DOUBLE_EQ(btc[0].usd, 1200);
  EXPECT_FALSE(btc[0].sell);
  const auto eth = rig.db->get_liqs("ETHUSDT", 0);
  ASSERT_EQ(eth.size(), 1u);
  EXPECT_DOUBLE_EQ(eth[0].qty, 2);
  // A single upgrade shows the held connection was never re-established.
  ASSERT_EQ(rig.fake.server().ws_upgrades().size(), 1u);
  EXPECT_EQ(rig.fake.server().ws_upgrades()[0].target, "/market/stream?streams=!forceOrder@arr");
}

TEST(LiquidationStream, ReconnectWaitDoublesAndStartsOverAfterAConnection) {
  LiqRig rig;  // no stream route yet: every upgrade is refused
  rig.start();
  // Waits for the count-th reported wait and checks its value. It then waits until the task sleeps
  // on the virtual clock, so the next advance wakes it.
  auto step = [&](size_t count, int64_t expected) {
    EXPECT_TRUE(eventually([&] { return rig.waits.size() == count; })) << count;
    EXPECT_EQ(rig.waits.get().back(), expected) << count;
    EXPECT_TRUE(eventually([&] { return rig.clock.pending() >= 1; }));
  };
  // Refused upgrades: 2 s, then doubled to 4 s.
  step(1, 2000);
  rig.clock.advance(2000);
  step(2, 4000);
  WsRoute drops;
  drops.script = {WsAction::drop()};
  rig.fake.set_force_stream(drops);
  rig.clock.advance(4000);
  step(3, 2000);  // connected, then dropped: one wait of 2 s
  WsRoute silent;
  silent.never_upgrade = true;
  rig.fake.set_force_stream(silent);
  rig.clock.advance(2000);
  step(4, 4000);  // that attempt timed out
  rig.clock.advance(4000);
  // Another failure doubles the wait again, to 8 s.
  step(5, 8000);
  // Only the dropping route ever accepted a connection.
  EXPECT_EQ(rig.fake.server().ws_connections_total(), 1);
}

TEST(LiquidationStream, SilenceEndsTheConnection) {
  LiqRig rig;
  rig.deps.config.read_timeout_ms = 5000;
  WsRoute hold;
  hold.script = {WsAction::hold()};
  rig.fake.set_force_stream(hold);
  rig.start();
  ASSERT_TRUE(rig.fake.server().wait_for_ws_connections(1, std::chrono::seconds(10)));
  // The read deadline must be registered on the clock before time moves.
  ASSERT_TRUE(eventually([&] { return rig.clock.pending() >= 1; }));
  // 4999 ms of silence is not enough; the next millisecond ends the read, leading to a first wait
  // of 2 s.
  rig.clock.advance(4999);
  EXPECT_EQ(rig.waits.size(), 0u);
  rig.clock.advance(1);
  EXPECT_TRUE(eventually([&] { return rig.waits.size() == 1; }));
  EXPECT_EQ(rig.waits.get().back(), 2000);
}

}  // namespace
}  // namespace tw::book
