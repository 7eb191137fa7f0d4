/*
 * Drives each source task on its own against fake BWEnews, Tree of Alpha and Telegram servers on a
 * virtual clock, checking statuses, published items and the exact timing of reconnects, pings,
 * polls and gaps. The Rig points every address at the fakes, seeds the market with two tickers so
 * coin hints can resolve, and stops the task when it is destroyed. Tests move time with pass,
 * which first waits for the task to be asleep, and use settle to let real I/O land before checking
 * that something has not happened yet.
 */
#include "feeds/news/sources.h"

#include "fakes/news_fake.h"
#include "feeds/market.h"
#include "feeds/news/news.h"
#include "feeds/test_support.h"
#include "json/json.h"
#include "net/http_client.h"
#include "store/db.h"

#include <gtest/gtest.h>

#include <thread>

namespace tw::feeds::news {
namespace {

using fakes::NewsFake;
using fakes::WsReceived;
using fakes::WsRoute;
using nlohmann::json;
using testing::eventually;
using testing::Logs;
using testing::TestHost;

// One source task on a virtual clock against the fake services: every wait is slept only when the
// test moves time.
struct Rig {
  // Clears the shared log sink so each test's log checks see only its own lines; the connect
  // timeout is shortened to 2 s.
  explicit Rig(NewsCfg cfg = {}) : news(std::make_shared<News>(std::move(cfg))) {
    Logs::get().clear();
    config.bwe_ws = fake.bwe().ws_url() + "/ws";
    config.bwe_rss = fake.bwe().base_url() + "/";
    config.tree_ws = fake.tree().ws_url() + "/ws";
    config.tree_api = fake.tree().base_url() + "/api/news?limit=40";
    config.tg_site = fake.telegram().base_url();
    config.connect_timeout_ms = 2'000;
    // These two tickers make BTCUSDT and ETHUSDT known, which the tests need for hints such as ETH
    // or $btc to become coins.
    market->with_detector([](market::Detector& d) {
      d.on_ticker("BTCUSDT", 1, 60'000, 0, 1e9);
      d.on_ticker("ETHUSDT", 1, 3'000, 0, 1e9);
    });
  }
  // The destructor body runs before the members are destroyed, so the task stops while the fakes
  // and host still exist.
  ~Rig() { testing::stop(task, host); }

  // A key that was never reported gives the placeholder {false, "(none)"}, which no real status
  // uses in these tests.
  Status status(const std::string& key) const {
    auto all = news->status();
    auto it = all.find(key);
    return it == all.end() ? Status{false, "(none)"} : it->second;
  }
  bool status_is(const std::string& key, Status want) const { return status(key) == want; }
  // The "ev" payload of each host emission, in emission order: what publish let through.
  std::vector<json> items() const {
    std::vector<json> out;
    for (const auto& e : host->emitted()) out.push_back(e.payload["ev"]);
    return out;
  }
  // Waits until the task sleeps, then moves time by `ms`.
  void pass(int64_t ms) {
    // The advance is made only once a sleep is pending, so it counts from a sleep the task has
    // already started.
    ASSERT_TRUE(eventually([&] { return clk.pending() >= 1; }));
    clk.advance(ms);
  }
  // Counts the ping frames received by the selected fake; `server` is the BWEnews fake unless a
  // test points it elsewhere.
  size_t pings() const {
    size_t n = 0;
    for (const auto& f : server->ws_frames()) n += f.kind == WsReceived::Kind::ping;
    return n;
  }

  NewsFake fake;
  fakes::FakeServer* server = &fake.bwe();
  base::VirtualClock clk;
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>(clk);
  std::shared_ptr<market::Market> market = std::make_shared<market::Market>(market::LiveRules{});
  std::shared_ptr<News> news;
  SourcesConfig config;
  std::shared_ptr<net::HttpClient> http = *net::CurlHttpClient::create();
  net::ScopedTask task;
};

// A real-time pause that lets frames and requests in flight arrive before a check that something
// did not happen.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

// Off at first, then set_cfg plus the 5 s off check bring the connection. The "not json" frame is
// ignored without dropping the link, the ETH hint becomes ETHUSDT, and after the drop the retry
// comes 1 s later because the connection had worked.
TEST(BweStream, OffThenConnectedPublishingThenReconnecting) {
  NewsCfg off;
  off.bwe = false;
  Rig r(off);
  r.task = r.host->runtime().spawn(bwe_ws(r.host, r.market, r.news, r.config));
  ASSERT_TRUE(eventually([&] { return r.status_is("bwe", {false, "off"}); }));
  NewsCfg on;
  r.news->set_cfg(on);
  r.pass(5'000);
  ASSERT_TRUE(eventually([&] { return r.status_is("bwe", {true, ""}); }));
  ASSERT_TRUE(eventually([&] { return r.fake.bwe().ws_connections_open() == 1; }));
  r.fake.push_bwe(json{{"news_title", "Binance Will List XYZ"}, {"url", "https://bwe.example/1"},
                       {"timestamp", 1'700'000'000}, {"coins_included", {"ETH"}}}.dump());
  r.fake.push_bwe("not json");
  ASSERT_TRUE(eventually([&] { return r.items().size() == 1; }));
  const json got = r.items()[0];
  EXPECT_EQ(got["id"], "bwe:https://bwe.example/1");
  EXPECT_EQ(got["coins"], json({"ETHUSDT"}));
  EXPECT_EQ(got["tag"], "listing");
  EXPECT_EQ(r.host->db().count_feed("news", 0, INT64_MAX), 1);

  r.fake.bwe().drop_ws_connections();
  ASSERT_TRUE(eventually([&] { return r.status_is("bwe", {false, "reconnecting"}); }));
  r.pass(1'000);
  ASSERT_TRUE(eventually([&] { return r.fake.bwe().ws_connections_total() == 2; })) << "1 s after a working connection";
}

// Advancing to 1 ms short of each wait must not start another attempt and the final ms must; the
// eighth wait shows the 60 s cap holding.
TEST(BweStream, FailedAttemptsWaitDoublingUpToAMinute) {
  Rig r;
  r.config.bwe_ws = r.fake.bwe().ws_url() + "/nowhere";  // refused: no such socket
  r.task = r.host->runtime().spawn(bwe_ws(r.host, r.market, r.news, r.config));
  size_t attempts = 1;
  for (int64_t wait : {1'000, 2'000, 4'000, 8'000, 16'000, 32'000, 60'000, 60'000}) {
    // Each refused attempt shows as one upgrade request at the fake, counted against the attempts
    // so far.
    ASSERT_TRUE(eventually([&] { return r.fake.bwe().ws_upgrades().size() == attempts && r.clk.pending() >= 1; }));
    EXPECT_TRUE(r.status_is("bwe", {false, "reconnecting"}));
    r.clk.advance(wait - 1);
    settle();
    EXPECT_EQ(r.fake.bwe().ws_upgrades().size(), attempts) << "still waiting " << wait;
    r.clk.advance(1);
    ++attempts;
  }
  EXPECT_TRUE(eventually([&] { return r.fake.bwe().ws_upgrades().size() == attempts; }));
}

// A ping goes at connect and then every 25 s; the fake's pongs count as heard, so the link
// outlives the 60 s silence limit.
TEST(BweStream, PongsKeepTheLinkAndASettingsChangeReconnectsAtTheNextPing) {
  Rig r;
  r.task = r.host->runtime().spawn(bwe_ws(r.host, r.market, r.news, r.config));
  ASSERT_TRUE(eventually([&] { return r.pings() == 1; })) << "the first ping goes at once";
  for (size_t tick = 2; tick <= 4; ++tick) {
    settle();  // the pong comes back
    r.pass(25'000);
    ASSERT_TRUE(eventually([&] { return r.pings() == tick; }));
  }
  EXPECT_EQ(r.fake.bwe().ws_connections_total(), 1) << "75 s with pongs: still the first connection";

  // The tick checks the settings after its ping went out: let it finish before they change.
  settle();
  ASSERT_TRUE(eventually([&] { return r.clk.pending() >= 1; }));
  // Setting the same settings still bumps the generation; the link holds for 24'999 ms and drops
  // exactly at the next ping tick.
  r.news->set_cfg(r.news->cfg());
  r.pass(24'999);
  settle();
  EXPECT_TRUE(r.status_is("bwe", {true, ""}));
  r.clk.advance(1);
  ASSERT_TRUE(eventually([&] { return r.status_is("bwe", {false, "reconnecting"}); }));
  r.pass(1'000);
  EXPECT_TRUE(eventually([&] { return r.fake.bwe().ws_connections_total() == 2; }));
}

TEST(BweStream, SixtySecondsWithoutAFrameReconnects) {
  Rig r;
  // The route never reads, so no pong comes back: the pings at 0, 25 and 50 s do not count as
  // heard, and the link drops at exactly 60 s, logging the silence once.
  r.fake.bwe().ws_route("/ws", WsRoute{.never_read = true});
  r.task = r.host->runtime().spawn(bwe_ws(r.host, r.market, r.news, r.config));
  ASSERT_TRUE(eventually([&] { return r.status_is("bwe", {true, ""}); }));
  r.pass(25'000);
  r.pass(25'000);
  r.pass(9'999);
  settle();
  EXPECT_TRUE(r.status_is("bwe", {true, ""})) << "pings sent, none answered, not yet 60 s";
  r.clk.advance(1);
  ASSERT_TRUE(eventually([&] { return r.status_is("bwe", {false, "reconnecting"}); }));
  EXPECT_EQ(Logs::get().matching("news: BWEnews stream silent for 60 s").size(), 1u);
}

TEST(TreeStream, LogsInWithTheTrimmedKeyAndNeverLogsIt) {
  NewsCfg cfg;
  // The padded key must reach the login frame trimmed and must not appear in any log line.
  cfg.tree_key = "  KEY-secret-42  ";
  Rig r(cfg);
  r.server = &r.fake.tree();
  r.task = r.host->runtime().spawn(tree_ws(r.host, r.market, r.news, r.config));
  ASSERT_TRUE(r.fake.tree().wait_for_frame(
      [](const WsReceived& f) { return f.kind == WsReceived::Kind::text && f.payload == "login KEY-secret-42"; },
      std::chrono::seconds(5)));
  ASSERT_TRUE(eventually([&] { return r.status_is("tree", {true, ""}); }));
  // The message has no symbols, so the BTC in the title alone yields the BTCUSDT coin.
  r.fake.push_tree(json{{"source", "Binance"}, {"_id", "t1"}, {"title", "Binance Will List ABC (BTC)"}, {"time", 7}}.dump());
  ASSERT_TRUE(eventually([&] { return r.items().size() == 1; }));
  EXPECT_EQ(r.items()[0]["coins"], json({"BTCUSDT"}));
  EXPECT_EQ(r.items()[0]["src_name"], "Tree \u00B7 Binance");
  r.fake.tree().drop_ws_connections();
  ASSERT_TRUE(eventually([&] { return r.status_is("tree", {false, "reconnecting"}); }));
  EXPECT_TRUE(Logs::get().matching("KEY-secret").empty());
  EXPECT_FALSE(Logs::get().matching("Tree of Alpha stream connected").empty());
}

// Without a key the stream still connects, reports kNoKeyNote, and sends no text frame at all.
TEST(TreeStream, WithoutAKeyItSaysItPollsTheList) {
  Rig r;
  r.task = r.host->runtime().spawn(tree_ws(r.host, r.market, r.news, r.config));
  ASSERT_TRUE(eventually([&] { return r.status_is("tree", {true, std::string(kNoKeyNote)}); }));
  settle();
  for (const auto& f : r.fake.tree().ws_frames()) EXPECT_NE(f.kind, WsReceived::Kind::text) << f.payload;
}

TEST(BweRss, PublishesOldestFirstAndSkipsWhatTheStreamBrought) {
  Rig r;
  // The third entry is published beforehand under the unescaped link's id, so the RSS round adds
  // only the other two, oldest first, after it; the first request comes at exactly 3 s.
  r.fake.set_rss({{"Newer", "https://bwe.example/2", "Tue, 14 Nov 2023 22:13:21 GMT"},
                  {"Older $btc", "https://bwe.example/1", "Tue, 14 Nov 2023 22:13:20 GMT"},
                  {"From the stream", "https://bwe.example/3?id=3&amp;lang=en", "Tue, 14 Nov 2023 22:13:22 GMT"}});
  NewsItem streamed;
  streamed.id = "bwe:https://bwe.example/3?id=3&lang=en";
  streamed.title = "From the stream";
  r.host->runtime().block_on(publish(*r.host, *r.news, streamed, Bases{}, {}));
  r.task = r.host->runtime().spawn(bwe_rss(r.host, r.market, r.news, r.config, r.http));
  r.pass(2'999);
  settle();
  EXPECT_EQ(r.fake.bwe().request_count("/"), 0u);
  r.clk.advance(1);
  ASSERT_TRUE(eventually([&] { return r.items().size() == 3; }));
  EXPECT_EQ(r.items()[1]["title"], "Older $btc");
  EXPECT_EQ(r.items()[1]["coins"], json({"BTCUSDT"}));
  EXPECT_EQ(r.items()[2]["title"], "Newer");
  EXPECT_EQ(r.items()[2]["ts"], 1'700'000'001'000);

  // With the switch off, the next round 60 s later sends no request.
  NewsCfg off;
  off.bwe = false;
  r.news->set_cfg(off);
  r.pass(60'000);
  settle();
  EXPECT_EQ(r.fake.bwe().request_count("/"), 1u) << "switched off: no request";
}

TEST(TreeList, PublishesTheListsItemsOldestFirst) {
  Rig r;
  // The list is newest first; the task publishes "a" then "b", drops the Blogs entry, and the
  // ETH_USDT symbol ends as the ETHUSDT coin.
  r.fake.set_tree_list(json::array({json{{"source", "Upbit"}, {"_id", "b"}, {"title", "Second"}, {"time", 2}},
                                    json{{"source", "Blogs"}, {"_id", "x"}, {"title", "A blog"}},
                                    json{{"source", "Upbit"}, {"_id", "a"}, {"title", "First"}, {"symbols", {"ETH_USDT"}}, {"time", 1}}})
                           .dump());
  r.task = r.host->runtime().spawn(tree_rest(r.host, r.market, r.news, r.config, r.http));
  r.pass(5'000);
  ASSERT_TRUE(eventually([&] { return r.items().size() == 2; }));
  EXPECT_EQ(r.items()[0]["id"], "tree:a");
  EXPECT_EQ(r.items()[0]["coins"], json({"ETHUSDT"}));
  EXPECT_EQ(r.items()[1]["id"], "tree:b");
  EXPECT_EQ(r.fake.tree().requests()[0].target, "/api/news?limit=40");
}

// Channels are read in list order with a 1.5 s gap. busy_ch's 429 adds 60 s before its gap, and
// bad-name gets no request, status or gap. closed_ch reports no posts, and open_ch's post takes
// the channel title and a listing tag from its role.
TEST(Telegram, ChannelsInTurnWithTheirStatusesAndAMinuteAfterA429) {
  NewsCfg cfg;
  cfg.telegram = {{"@busy_ch", "news"}, {"bad-name", "news"}, {"https://t.me/s/closed_ch", "news"}, {"open_ch", "listings"}};
  Rig r(cfg);
  r.fake.set_channel_reply("busy_ch", fakes::HttpReply::status_only(429));
  r.fake.set_channel("closed_ch", {"Closed", {}});
  r.fake.set_channel("open_ch", {"Open & Co", {{"open_ch/7", "2023-11-14T22:13:20+00:00", "Weekly report<br>on $ETH"}}});
  auto requests = [&](const std::string& name) { return r.fake.telegram().request_count("/s/" + name); };
  r.task = r.host->runtime().spawn(telegram(r.host, r.market, r.news, r.config, r.http));

  ASSERT_TRUE(eventually([&] { return requests("busy_ch") == 1 && r.clk.pending() >= 1; }));
  EXPECT_TRUE(r.status_is("tg:busy_ch", {false, "HTTP 429"}));
  // 59'999 ms plus 1 ms end the 429 wait; after 1'499 ms of the gap closed_ch must still be
  // unasked, and the last ms releases the request.
  r.clk.advance(59'999);
  settle();
  r.pass(1);
  settle();
  r.pass(1'499);
  settle();
  EXPECT_EQ(requests("closed_ch"), 0u) << "60 s and the 1.5 s gap first";
  r.clk.advance(1);
  ASSERT_TRUE(eventually([&] { return r.status_is("tg:closed_ch", {false, std::string(kNoPosts)}); }));
  r.pass(1'500);
  ASSERT_TRUE(eventually([&] { return r.items().size() == 1; }));
  EXPECT_TRUE(r.status_is("tg:open_ch", {true, ""}));
  const json post = r.items()[0];
  EXPECT_EQ(post["id"], "tg:open_ch/7");
  EXPECT_EQ(post["src"], "tg");
  EXPECT_EQ(post["src_name"], "Open & Co");
  EXPECT_EQ(post["title"], "Weekly report");
  EXPECT_EQ(post["body"], "on $ETH");
  EXPECT_EQ(post["coins"], json({"ETHUSDT"}));
  EXPECT_EQ(post["tag"], "listing") << "every post of a listings channel";
  EXPECT_EQ(post["url"], r.fake.telegram().base_url() + "/open_ch/7");
  EXPECT_EQ(post["ts"], 1'700'000'000'000);
  EXPECT_EQ(r.status("tg:bad-name").note, "(none)") << "an odd name is skipped without a request";

  // The next cycle after 1.5 s and 20 s reads the pages again; a known post is not published twice.
  r.pass(1'500);
  r.pass(20'000);
  ASSERT_TRUE(eventually([&] { return requests("busy_ch") == 2; }));
  // The post keeps its id on the second read, so nothing new is published.
  EXPECT_EQ(r.items().size(), 1u);
}

}  // namespace
}  // namespace tw::feeds::news
