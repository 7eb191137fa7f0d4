/*
 * Tests the feed coroutines against a fake exchange server and a virtual clock. It covers
 * publish's store-then-emit order, the clock task's pruning period and event publishing, and the
 * stream task's backoff, path alternation and silence timeout. It also covers how refresh_meta
 * replaces or keeps detector metadata. Time moves only when a test advances the VirtualClock, and
 * eventually polls a condition, so each step waits until the task is asleep (clk.pending()) before
 * advancing.
 */
#include "feeds/market.h"

#include "fakes/binance_fake.h"
#include "feeds/test_support.h"
#include "json/json.h"

#include <gtest/gtest.h>

namespace tw::feeds::market {
namespace {

using fakes::BinanceFake;
using fakes::HttpReply;
using fakes::WsAction;
using fakes::WsRoute;
using testing::eventually;
using testing::Logs;
using testing::TestHost;

// Points both bases at the fake and shortens the connect timeout so failed connects end quickly.
MarketConfig config_for(const BinanceFake& fake) {
  MarketConfig c;
  c.ws_base = fake.ws_base();
  c.fapi_base = fake.rest_base();
  c.connect_timeout_ms = 2'000;
  return c;
}

TEST(Publish, StoresEachEventThenEmitsIt) {
  auto host = std::make_shared<TestHost>();
  std::vector<LiveEv> events = {{1'000, "AUSDT", "price", "1m", 3.5, 2, 0}, {1'001, "BUSDT", "volume", "1m", 12, 1, 5e5}};
  host->runtime().block_on(publish(*host, events));
  const auto emitted = host->emitted();
  ASSERT_EQ(emitted.size(), 2u);
  for (size_t i = 0; i < emitted.size(); ++i) {
    EXPECT_EQ(emitted[i].event, "feed");
    EXPECT_EQ(emitted[i].payload, (nlohmann::json{{"ev", ev_json(events[i])}, {"kind", "live"}}));
    // live_rows is the stored row count seen at each emission, so event i must find at least i+1
    // rows already written.
    EXPECT_GE(emitted[i].live_rows, static_cast<int64_t>(i + 1)) << "stored before it is emitted";
  }
  // get_feed lists newest first, so the event at 1001 comes before the one at 1000.
  EXPECT_EQ(host->db().get_feed("live", 0, 10),
            (std::vector<std::string>{ev_json(events[1]).dump(), ev_json(events[0]).dump()}));
  EXPECT_EQ(host->db().get_feed_sym("live", "AUSDT", 10).size(), 1u);
}

// The news row is 1 ms past keep_feed_ms and goes on the first tick, which needs no clock advance;
// the live row is 1 ms inside and stays. The flush row must survive the ticks 1000 to 5000 ms
// after that first prune, because 5000 is not greater than prune_every_ms. The tick at 6000 then
// removes it.
TEST(Clock, PrunesOnTheFirstTickAndThenOncePerPeriod) {
  base::VirtualClock clk;
  auto host = std::make_shared<TestHost>(clk);
  MarketConfig c;
  c.prune_every_ms = 5'000;
  auto market = std::make_shared<Market>(LiveRules{}, c);
  const int64_t old = clk.now_ms() - c.keep_feed_ms - 1;
  host->db().put_feed(old, "news", "", "{}");
  host->db().put_feed(clk.now_ms() - c.keep_feed_ms + 1, "live", "X", "{}");
  net::ScopedTask task = host->runtime().spawn(clock(host, market));
  ASSERT_TRUE(eventually([&] { return host->db().count_feed("news", 0, INT64_MAX) == 0; }));
  EXPECT_EQ(host->db().count_feed("live", 0, INT64_MAX), 1);

  host->db().put_feed(old, "flush", "", "{}");
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(eventually([&] { return clk.pending() >= 1; }));
    clk.advance(1'000);
    if (i < 4) {
      // Gives the task time to run a prune it must not run before the count is checked.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(host->db().count_feed("flush", 0, INT64_MAX), 1) << "tick " << i + 1;
    }
  }
  EXPECT_TRUE(eventually([&] { return host->db().count_feed("flush", 0, INT64_MAX) == 0; }));
  testing::stop(task, host);
}

TEST(Clock, RaisesEventsFromTheTicksAndPublishesThem) {
  base::VirtualClock clk;
  auto host = std::make_shared<TestHost>(clk);
  auto market = std::make_shared<Market>(LiveRules{}, MarketConfig{});
  market->with_detector([&](Detector& d) {
    d.on_ticker("AUSDT", clk.now_ms(), 100, 0, 1e8);
    d.on_mark("AUSDT", clk.now_ms() + 3'600'000, clk.now_ms(), 0.0001);
  });
  net::ScopedTask task = host->runtime().spawn(clock(host, market));
  ASSERT_TRUE(eventually([&] { return clk.pending() >= 1; }));
  // Changed after the task is asleep, so the one tick sees this second mark and publishes exactly
  // one event.
  market->with_detector([&](Detector& d) { d.on_mark("AUSDT", clk.now_ms() + 3'600'000, clk.now_ms(), 0.005); });
  clk.advance(1'000);
  ASSERT_TRUE(eventually([&] { return host->emitted().size() == 1; }));
  EXPECT_EQ(host->emitted()[0].payload["ev"]["kind"], "funding");
  EXPECT_EQ(host->db().count_feed("live", 0, INT64_MAX), 1);
  testing::stop(task, host);
}

// The stream task on a virtual clock: each reconnect wait is slept only when the test moves time.
struct StreamRig {
  // Both snapshot routes answer 404, so seed fails fast but still sets primed. Clearing the logs
  // lets warns() count only this test's lines.
  StreamRig() {
    Logs::get().clear();
    fake.server().route("GET", "/fapi/v1/ticker/24hr", HttpReply::status_only(404));
    fake.server().route("GET", "/fapi/v1/premiumIndex", HttpReply::status_only(404));
    market = std::make_shared<Market>(LiveRules{}, config_for(fake));
  }
  // Stopping in the destructor ends the task even when an assertion returns early.
  ~StreamRig() { testing::stop(task, host); }
  void start() { task = host->runtime().spawn(stream(host, market)); }
  std::vector<std::string> warns() const { return Logs::get().matching("overview feed: market stream down"); }
  // Waits for the n-th warn line and the sleep after it, then sleeps it away.
  void pass_wait(size_t n, int64_t ms) {
    // The pending sleep shows the task is waiting out the wait it has just logged.
    ASSERT_TRUE(eventually([&] { return warns().size() >= n && clk.pending() >= 1; })) << "warn " << n;
    clk.advance(ms);
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& up : fake.server().ws_upgrades()) out.push_back(up.path);
    return out;
  }

  BinanceFake fake;
  base::VirtualClock clk;
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>(clk);
  std::shared_ptr<Market> market;
  net::ScopedTask task;
};

// Every connection closes at once without data, so each attempt is a miss. The waits double from 2
// s, and the paths alternate starting from the first form, because misses is 0 on the first
// attempt.
TEST(MarketStream, EmptyAttemptsAlternateTheAddressAndDoubleTheWait) {
  StreamRig r;
  r.fake.set_streams(WsRoute{{WsAction::close()}});
  r.start();
  r.pass_wait(1, 2'000);
  r.pass_wait(2, 4'000);
  r.pass_wait(3, 8'000);
  ASSERT_TRUE(eventually([&] { return r.warns().size() >= 4; }));
  const auto w = r.warns();
  EXPECT_EQ(w[0], "WARN tarnwick::feeds::market overview feed: market stream down, retrying in 2s");
  EXPECT_TRUE(w[1].ends_with("retrying in 4s")) << w[1];
  EXPECT_TRUE(w[2].ends_with("retrying in 8s")) << w[2];
  EXPECT_TRUE(w[3].ends_with("retrying in 16s")) << w[3];
  const auto p = r.paths();
  ASSERT_GE(p.size(), 4u);
  EXPECT_EQ((std::vector<std::string>(p.begin(), p.begin() + 4)),
            (std::vector<std::string>{"/market/stream", "/stream", "/market/stream", "/stream"}));
  EXPECT_TRUE(r.market->primed()) << "primed after the first snapshot step, though it failed";
  EXPECT_FALSE(r.market->connected());
  EXPECT_FALSE(r.market->data_arrived());
}

// The first path closes empty (one miss), so the second attempt uses /stream, which sends one data
// frame and then holds. Because that attempt had data, misses stays 1, the next path is /stream
// again and the wait falls back to 2 s.
TEST(MarketStream, DataSetsConnectedResetsTheWaitAndKeepsTheAddress) {
  StreamRig r;
  r.fake.server().ws_route("/market/stream", WsRoute{{WsAction::close()}});
  const std::string frame =
      R"({"stream":"!ticker@arr","data":[{"e":"24hrTicker","s":"BTCUSDT","c":"65000.5","P":"1.5","q":"2000000000"},{"e":"junk"}]})";
  r.fake.server().ws_route("/stream", WsRoute{{WsAction::send_text(frame), WsAction::hold()}});
  r.start();
  r.pass_wait(1, 2'000);
  ASSERT_TRUE(eventually([&] { return r.market->connected(); }));
  EXPECT_EQ(Logs::get().matching("overview feed: market stream live (" + r.fake.ws_base() + "/stream?streams=").size(), 1u);
  // The flag goes up as the frame arrives; its rows reach the detector a moment later.
  auto board = [&] { return r.market->with_detector([&](Detector& d) { return d.board(r.clk.now_ms()); }); };
  ASSERT_TRUE(eventually([&] { return board()["rows"].size() == 1u; }));
  EXPECT_EQ(board()["rows"][0][1], 65000.5);

  r.fake.server().drop_ws_connections();
  r.pass_wait(2, 2'000);
  EXPECT_TRUE(r.warns()[1].ends_with("retrying in 2s")) << r.warns()[1];
  EXPECT_FALSE(r.market->connected());
  EXPECT_TRUE(r.market->data_arrived()) << "the data arrived once, for good";
  ASSERT_TRUE(eventually([&] { return r.paths().size() >= 3; }));
  EXPECT_EQ(r.paths()[2], "/stream") << "an attempt with data keeps its address";
}

// The held connection sends nothing, so advancing by read_timeout_ms (30000) passes the read
// deadline and brings the first down warning.
TEST(MarketStream, SilenceEndsTheConnection) {
  StreamRig r;
  r.fake.set_streams(WsRoute{{WsAction::hold()}});
  r.start();
  ASSERT_TRUE(eventually([&] { return r.fake.server().ws_connections_total() == 1 && r.clk.pending() >= 1; }));
  r.clk.advance(30'000);
  ASSERT_TRUE(eventually([&] { return r.warns().size() == 1; }));
}

// The first pass uses the fake's default answers, which replace the seeded OLDUSDT set and fill
// one funding interval.
TEST(MarketMeta, ReplacesTradfiAndKeepsFundingHoursWhenEmpty) {
  BinanceFake fake;
  auto host = std::make_shared<TestHost>();
  Market market(LiveRules{}, config_for(fake));
  market.with_detector([](Detector& d) { d.tradfi.insert("OLDUSDT"); });
  host->runtime().block_on(refresh_meta(*host, market));
  market.with_detector([](Detector& d) {
    EXPECT_TRUE(d.tradfi.empty()) << "the recorded contract is a coin";
    EXPECT_EQ(d.funding_hours, (std::unordered_map<std::string, double>{{"BLZUSDT", 8}}));
  });

  nlohmann::json info = nlohmann::json::parse(fakes::fixture("binance/docs_rest_usdm_exchangeInfo.json"));
  // A copy of the first listed symbol is renamed and given the contract and underlying types
  // shown. It is the only entry class_of_info is expected to accept.
  nlohmann::json stock = info["symbols"].at(0);
  stock["symbol"] = "TSLAUSDT";
  stock["contractType"] = "TRADIFI_PERPETUAL";
  stock["underlyingType"] = "EQUITY";
  info["symbols"].push_back(stock);
  fake.server().route("GET", "/fapi/v1/exchangeInfo", HttpReply::json(info.dump()));
  fake.server().route("GET", "/fapi/v1/fundingInfo", HttpReply::json("[]"));
  host->runtime().block_on(refresh_meta(*host, market));
  market.with_detector([](Detector& d) {
    EXPECT_EQ(d.tradfi, (std::set<std::string, std::less<>>{"TSLAUSDT"}));
    EXPECT_EQ(d.funding_hours.size(), 1u) << "an empty answer keeps the old intervals";
  });

  // An object without symbols still counts as an answer, so the set is replaced rather than kept.
  fake.server().route("GET", "/fapi/v1/exchangeInfo", HttpReply::json("{}"));
  host->runtime().block_on(refresh_meta(*host, market));
  market.with_detector([](Detector& d) { EXPECT_TRUE(d.tradfi.empty()) << "no symbols empties the set"; });
}

}  // namespace
}  // namespace tw::feeds::market
