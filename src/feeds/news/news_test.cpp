/*
 * Tests the aggregator against a TestHost with real storage: the seen-id limit, publish's
 * filtering, tagging, storing and emitting, the startup clean and seed, the settings commands, the
 * cell's one-time creation, and bases from live ticks. Rig bundles a host, a Cells without
 * background tasks and a NewsCell that starts no sources. Its publish runs the coroutine to
 * completion with block_on.
 */
#include "feeds/news/news.h"

#include "feeds/feeds.h"
#include "feeds/market.h"
#include "feeds/test_support.h"
#include "json/json.h"
#include "store/db.h"

#include <gtest/gtest.h>

namespace tw::feeds::news {
namespace {

using nlohmann::json;
using testing::Logs;
using testing::TestHost;

// Each test builds its own Rig with a fresh TestHost. Sources stay off so no network task runs.
struct Rig {
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>();
  Cells cells{testing::without_tasks()};
  NewsCell cell{SourcesConfig{}, false};
  store::Db& db() { return host->db(); }
  // Forwards to news::publish and blocks until the row is stored and the event is emitted.
  void publish(News& news, const NewsItem& item, const Bases& b = {}, const std::vector<std::string>& hints = {}) {
    host->runtime().block_on(news::publish(*host, news, item, b, hints));
  }
};

// A minimal titled bwe item; callers vary the id, title and ts.
NewsItem item(std::string id, std::string title, int64_t ts = 1'000) {
  NewsItem n;
  n.id = std::move(id);
  n.title = std::move(title);
  n.ts = ts;
  n.src = "bwe";
  n.src_name = "BWEnews";
  return n;
}

// "first" plus ids 1 to 4999 fill exactly kSeenIds entries, so "first" is still known. "one more"
// makes 5001 and evicts "first". Re-adding "first" then evicts "id1", so "id2" is still seen.
TEST(Seen, TheOldestIdIsForgottenExactlyAtTheLimit) {
  News news{NewsCfg{}};
  EXPECT_TRUE(news.first_time("first"));
  EXPECT_FALSE(news.first_time("first"));
  for (size_t i = 1; i < kSeenIds; ++i) ASSERT_TRUE(news.first_time("id" + std::to_string(i)));
  EXPECT_FALSE(news.first_time("first")) << "5000 ids stay";
  EXPECT_TRUE(news.first_time("one more"));
  EXPECT_TRUE(news.first_time("first")) << "the 5001st forgot the first";
  EXPECT_FALSE(news.first_time("id2"));
}

// The untitled item with id bwe:1 must not block the titled one with the same id, and the third
// publish is dropped as a repeat.
TEST(Publish, DropsUntitledAndSeenItemsTagsStoresThenEmits) {
  Rig r;
  News news{NewsCfg{}};
  const Bases b = bases_of({"BTCUSDT", "1000PEPEUSDT"});
  r.publish(news, item("bwe:1", ""), b);
  EXPECT_TRUE(r.host->emitted().empty());
  NewsItem first = item("bwe:1", "$PEPE pumps", 5'000);
  first.body = "and (BTC) too";
  r.publish(news, first, b, {"BTC"});
  r.publish(news, item("bwe:1", "Same id again"), b);
  ASSERT_EQ(r.host->emitted().size(), 1u) << "an untitled item does not take its id";
  const json ev = r.host->emitted()[0].payload;
  EXPECT_EQ(ev["kind"], "news");
  // BTC comes from the hint, and PEPE is found in the text and mapped through bases to
  // 1000PEPEUSDT, after the hint.
  EXPECT_EQ(ev["ev"]["coins"], json({"BTCUSDT", "1000PEPEUSDT"})) << "hints first";
  // The first coin becomes the row's symbol, and the stored row is byte-for-byte the emitted
  // event.
  EXPECT_EQ(r.db().get_feed_sym("news", "BTCUSDT", 10), std::vector<std::string>{ev["ev"].dump()});
  EXPECT_EQ(ev["ev"].dump(),
            R"({"body":"and (BTC) too","coins":["BTCUSDT","1000PEPEUSDT"],"id":"bwe:1","src":"bwe","src_name":"BWEnews","tag":"","title":"$PEPE pumps","ts":5000,"url":""})");

  // An invalid byte in the title and a cut-off sequence in the body must still publish, and the
  // title's bad byte becomes U+FFFD.
  NewsItem odd = item("tg:x/1", "Bad \xff text");
  odd.body = "\xc3";
  r.publish(news, odd, Bases{});
  ASSERT_EQ(r.host->emitted().size(), 2u);
  EXPECT_EQ(r.host->emitted()[1].payload["ev"]["title"], "Bad \uFFFD text");
  EXPECT_EQ(r.db().get_feed_sym("news", "", 10).size(), 1u) << "no coins: stored under an empty symbol";
}

// Of the six news rows, only the three retired tree origins are deleted. The unretired tree
// origin, the bwe row carrying a retired name and the unparseable row stay, leaving 3. The row of
// kind "live" is never touched.
TEST(CleanAndSeed, DeletesOnlyRetiredTreeRowsAndSeedsOldestFirst) {
  Rig r;
  const int64_t now = r.host->clock().now_ms();
  const auto row = [](std::string src, std::string name, std::string id) {
    return json{{"id", id}, {"src", src}, {"src_name", name}, {"title", "t"}}.dump();
  };
  r.db().put_feed(now - 10, "news", "", row("tree", "Tree \u00B7 Twitter", "tree:a"));
  r.db().put_feed(now - 10, "news", "", row("tree", "Tree \u00B7 Blogs", "tree:b"));
  r.db().put_feed(now - 10, "news", "", row("tree", "Tree of Alpha", "tree:c"));
  r.db().put_feed(now - 10, "news", "", row("tree", "Tree \u00B7 Binance", "tree:d"));
  r.db().put_feed(now - 10, "news", "", row("bwe", "Tree \u00B7 Twitter", "bwe:e"));
  r.db().put_feed(now - 10, "news", "", "not json");
  r.db().put_feed(now - 10, "live", "", row("tree", "Tree \u00B7 Twitter", "tree:f"));
  News news{NewsCfg{}};
  clean_and_seed(*r.host, news);
  EXPECT_EQ(r.db().count_feed("news", 0, INT64_MAX), 3);
  EXPECT_EQ(r.db().count_feed("live", 0, INT64_MAX), 1);
  // Ids from kept rows are already seen, while a deleted row's id counts as new.
  EXPECT_FALSE(news.first_time("tree:d"));
  EXPECT_FALSE(news.first_time("bwe:e"));
  EXPECT_TRUE(news.first_time("tree:a"));
}

// One row just outside kSeedSpanMs plus kSeenIds rows inside it. Seeding fills the memory exactly
// with n0 to n4999, oldest first.
TEST(CleanAndSeed, AFullMemoryForgetsTheOldestStoredIdsFirst) {
  Rig r;
  const int64_t now = r.host->clock().now_ms();
  r.db().put_feed(now - kSeedSpanMs - 1, "news", "", json{{"id", "too old"}}.dump());
  for (size_t i = 0; i < kSeenIds; ++i)
    r.db().put_feed(now - 1'000'000 + static_cast<int64_t>(i), "news", "", json{{"id", "n" + std::to_string(i)}}.dump());
  News news{NewsCfg{}};
  clean_and_seed(*r.host, news);
  // "too old" was not seeded, and adding it now evicts n0, the oldest seeded id.
  EXPECT_TRUE(news.first_time("too old"));
  EXPECT_FALSE(news.first_time("n4999")) << "the newest is remembered after one new id";
  EXPECT_TRUE(news.first_time("n0")) << "the oldest went first";
}

// Runs the commands in order on one Rig: first get, empty set, channel and key handling, mask
// round trip, a refused set, then status.
TEST(NewsCfgCommands, SetDefaultsChannelsMaskAndErrors) {
  Rig r;
  json got = news_cfg_get(r.cells, r.cell, r.host);
  EXPECT_EQ(got["status"], json::object());
  EXPECT_EQ(got["telegram"], json::parse(R"([{"name":"binance_announcements","role":"news"}])"));
  // news_cfg_get creates the market cell as a side effect.
  EXPECT_NE(r.cells.market_if_created(), nullptr);

  auto defaults = news_cfg_set(r.cells, r.cell, r.host, json::object());
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, got);
  // Even an empty object is stored, as the text of the default settings.
  EXPECT_EQ(r.db().kv_get("feeds_news"), cfg_text(NewsCfg{}));

  auto set = news_cfg_set(r.cells, r.cell, r.host,
                          json{{"telegram", {{{"name", "  "}}, {{"name", "x"}}, {{"name", " y "}, {"role", "listings"}}}},
                               {"tree_key", "KEY-123"}});
  ASSERT_TRUE(set);
  // The blank channel is dropped, a missing role becomes news, and " y " keeps its spaces.
  EXPECT_EQ((*set)["telegram"], json::parse(R"([{"name":"x","role":"news"},{"name":" y ","role":"listings"}])"));
  EXPECT_EQ((*set)["tree_key"], "********");
  EXPECT_EQ(r.cell.if_created()->cfg().tree_key, "KEY-123");
  const uint64_t generation = r.cell.if_created()->generation();

  auto kept = news_cfg_set(r.cells, r.cell, r.host, json{{"tree_key", "********"}, {"bwe", false}});
  ASSERT_TRUE(kept);
  EXPECT_EQ(r.cell.if_created()->cfg().tree_key, "KEY-123") << "the mask sent back keeps the key";
  EXPECT_EQ(parse_cfg(*r.db().kv_get("feeds_news"))->tree_key, "KEY-123");
  // Each applied set moves the generation by exactly one.
  EXPECT_EQ(r.cell.if_created()->generation(), generation + 1);

  auto refused = news_cfg_set(r.cells, r.cell, r.host, json{{"telegram", {{{"role", "news"}}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid news settings: `telegram`: missing field `name`");
  // The refused set leaves the previous set's bwe=false in place.
  EXPECT_EQ(r.cell.if_created()->generation(), generation + 1) << "a refused set changes nothing";
  EXPECT_FALSE(r.cell.if_created()->cfg().bwe);

  r.cell.if_created()->set_status("tg:x", true, "");
  r.cell.if_created()->set_status("bwe", false, "reconnecting");
  EXPECT_EQ(news_cfg_get(r.cells, r.cell, r.host)["status"],
            json::parse(R"({"bwe":{"note":"reconnecting","ok":false},"tg:x":{"note":"","ok":true}})"));
}

// Stored settings are read on creation. A second get returns the same pointer and logs nothing
// more.
TEST(NewsCell, ReadsTheStoredSettingsOnceAndLogsItsStart) {
  Rig r;
  Logs::get().clear();
  NewsCfg stored;
  stored.bwe = false;
  stored.tree_key = "K";
  ASSERT_TRUE(r.db().kv_set("feeds_news", cfg_text(stored)));
  auto news = r.cell.get(r.cells, r.host);
  EXPECT_EQ(news->cfg(), stored);
  EXPECT_EQ(r.cell.get(r.cells, r.host), news);
  EXPECT_EQ(Logs::get().matching("overview news: started"),
            std::vector<std::string>{"INFO tarnwick::feeds overview news: started"});

  Rig bad;
  ASSERT_TRUE(bad.db().kv_set("feeds_news", R"({"bwe":1})"));
  // A value of the wrong type makes the stored text unreadable, which gives the defaults.
  EXPECT_EQ(bad.cell.get(bad.cells, bad.host)->cfg(), NewsCfg{}) << "unreadable settings mean defaults";
}

// The size of 3 counts ETHBTC too, since bases passes every tick symbol to bases_of. PEPE maps to
// its 1000-prefixed contract.
TEST(Bases, FromTheLiveFeedsTicks) {
  market::Market m(market::LiveRules{});
  m.with_detector([](market::Detector& d) {
    d.on_ticker("BTCUSDT", 1, 60'000, 0, 1e9);
    d.on_ticker("1000PEPEUSDT", 1, 0.01, 0, 1e9);
    d.on_ticker("ETHBTC", 1, 0.05, 0, 1e9);
  });
  const Bases b = bases(m);
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(b.at("PEPE"), "1000PEPEUSDT");
}

}  // namespace
}  // namespace tw::feeds::news
