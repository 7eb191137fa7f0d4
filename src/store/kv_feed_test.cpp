/*
 * Exercises the key-value store and the feed table of a Db opened on a fresh file in a temporary
 * folder, one per test through the fixture. Key tests cover replace, delete, byte-exact round
 * trips and LIKE-style prefix listing. Feed tests cover newest-first reads with limits and lower
 * bounds, symbol ranges, batch inserts, the symbol filter, and rewriting, deleting and pruning
 * rows by id and time.
 */
#include <gtest/gtest.h>

#include "json/json.h"
#include "store/db.h"
#include "store/test_support.h"

namespace tw::store {
namespace {

using testing::open_db;
using testing::TempDir;
using Strings = std::vector<std::string>;

// Members initialise in declaration order, so dir exists before db opens the file inside it.
class KvFeed : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<Db> db = open_db(dir.file());
};

TEST_F(KvFeed, KeyValueSetReplaceDelete) {
  EXPECT_EQ(db->kv_get("settings"), std::nullopt);
  EXPECT_TRUE(db->kv_set("settings", "a"));
  // A second set on the same key also returns true and replaces the value, as the read below
  // shows.
  EXPECT_TRUE(db->kv_set("settings", "b"));
  EXPECT_EQ(db->kv_get("settings"), "b");
  db->kv_del("settings");
  EXPECT_EQ(db->kv_get("settings"), std::nullopt);
  db->kv_del("never-set");  // no error either way
}

TEST_F(KvFeed, JsonValuesComeBackByteForByte) {
  nlohmann::json doc = {
      {"text", "quotes \" and \\ backslash, new\nline, tab\t, nul \u0000 inside"},
      {"unicode", "Grüße 日本 😀"},
      {"big", 9'223'372'036'854'775'807LL},
      {"neg", -1.25e-300},
      {"nested", {{"list", {1, 2.5, nullptr, true}}, {"empty", nlohmann::json::object()}}},
  };
  // The document mixes escapes, non-ASCII text, the largest int64 and a near-underflow double, so
  // both the compact and the pretty text must come back unchanged and parse to an equal document.
  const std::string text = doc.dump();
  const std::string pretty = doc.dump(2, ' ', false);  // raw UTF-8, not escaped
  db->kv_set("doc", text);
  db->kv_set("pretty", pretty);
  EXPECT_EQ(db->kv_get("doc"), text);
  EXPECT_EQ(db->kv_get("pretty"), pretty);
  EXPECT_EQ(nlohmann::json::parse(*db->kv_get("doc")), doc);
}

TEST_F(KvFeed, PrefixListingUsesLikeRules) {
  db->flush();  // the rebuild has set its marker
  for (const char* k : {"feeds_live", "FEEDS_NEWS", "feedsXonchain", "feed", "other", "feeds_%"}) db->kv_set(k, "v");
  auto keys = [](const std::vector<std::pair<std::string, std::string>>& pairs) {
    Strings out;
    for (const auto& p : pairs) out.push_back(p.first);
    return out;
  };
  // "_" matches any one character and ASCII case is ignored.
  EXPECT_EQ(keys(db->kv_list("feeds_")), (Strings{"FEEDS_NEWS", "feedsXonchain", "feeds_%", "feeds_live"}));
  // An empty prefix lists every key, including the schema_v, okx_candles_v and bigtrades_v markers
  // written at opening. Results come in byte order, so upper-case keys sort first. "feed" matches
  // here but not under "feeds_", which needs a sixth character.
  EXPECT_EQ(keys(db->kv_list("")), (Strings{"FEEDS_NEWS", "bigtrades_v", "feed", "feedsXonchain", "feeds_%",
                                             "feeds_live", "okx_candles_v", "other", "schema_v"}));
  EXPECT_EQ(db->kv_list("zzz").size(), 0u);
}

TEST_F(KvFeed, FeedReadsHonourOrderLimitAndBounds) {
  for (int i = 1; i <= 5; ++i) db->put_feed(i * 100, "news", "", "n" + std::to_string(i));
  db->put_feed(250, "live", "BTCUSDT", "l1");
  // Reads come newest first: the limit of 3 keeps n5, n4 and n3, and a lower bound of 300 keeps
  // the row at ts 300 itself. The live row at 250 is another kind and never appears.
  EXPECT_EQ(db->get_feed("news", 0, 3), (Strings{"n5", "n4", "n3"}));
  EXPECT_EQ(db->get_feed("news", 300, 10), (Strings{"n5", "n4", "n3"}));
  // Counting from 100 to 500 finds four of the five news rows, and an unknown kind counts 0.
  EXPECT_EQ(db->count_feed("news", 100, 500), 4);
  EXPECT_EQ(db->count_feed("nothing", 0, 1000), 0);

  db->put_feed(1000, "onchain", "ETHUSDT", "a");
  db->put_feed(2000, "onchain", "ETHUSDT", "b");
  db->put_feed(3000, "onchain", "ETHUSDT", "c");
  // Of ts 1000, 2000 and 3000 only the first two fall in 1000 to 3000, so the end is excluded. A
  // range with equal ends is empty, and results come oldest first.
  EXPECT_EQ(db->get_feed_sym_range("onchain", "ETHUSDT", 1000, 3000), (Strings{"a", "b"}));
  EXPECT_EQ(db->get_feed_sym_range("onchain", "ETHUSDT", 2000, 2000), Strings{});
}

TEST_F(KvFeed, ManyFeedRowsAreStoredInTheirOrderAtOnce) {
  // An empty batch stores nothing and raises no error.
  db->put_feed_many({});
  EXPECT_EQ(db->count_feed("onchain", 0, 10'000), 0);
  db->put_feed(500, "onchain", "BTCUSDT", "before");
  const std::vector<NewFeedRow> rows = {{1000, "onchain", "ETHUSDT", "a"}, {1100, "onchain", "SOLUSDT", "b"},
                                        {1200, "onchain", "ETHUSDT", "c"}};
  db->put_feed_many(rows);
  std::vector<std::string> data;
  for (const FeedRow& r : db->feed_rows("onchain", 0)) data.push_back(r.data);
  // The batch rows follow the earlier single row in time order. The symbol reads pick the SOLUSDT
  // and ETHUSDT rows out of the one batch.
  EXPECT_EQ(data, (Strings{"before", "a", "b", "c"}));
  EXPECT_EQ(db->get_feed_sym("onchain", "SOLUSDT", 10), Strings{"b"});
  EXPECT_EQ(db->get_feed_sym_range("onchain", "ETHUSDT", 1000, 1300), (Strings{"a", "c"}));
}

TEST_F(KvFeed, SymbolHistoryFilterKeepsExcludedRowsOnlyWithTheKeepMarker) {
  db->put_feed(1, "onchain", "BTCUSDT", R"({"kind":"internal","sev":"low"})");
  db->put_feed(2, "onchain", "BTCUSDT", R"({"kind":"internal","sev":"high"})");
  db->put_feed(3, "onchain", "BTCUSDT", R"({"kind":"deposit","sev":"low"})");
  db->put_feed(4, "onchain", "ETHUSDT", R"({"kind":"deposit","sev":"low"})");
  // Row 1 contains "internal" but not "high" and is dropped. Row 2 contains both and stays, row 3
  // never matches the exclusion, and row 4 is another symbol.
  const FeedFilter filter{"\"internal\"", "\"high\""};
  EXPECT_EQ(db->get_feed_sym("onchain", "BTCUSDT", 10, filter),
            (Strings{R"({"kind":"deposit","sev":"low"})", R"({"kind":"internal","sev":"high"})"}));
  EXPECT_EQ(db->get_feed_sym("onchain", "BTCUSDT", 10).size(), 3u);
  // Without the filter all three BTCUSDT rows come back, and a limit of 1 keeps only the newest,
  // ts 3.
  EXPECT_EQ(db->get_feed_sym("onchain", "BTCUSDT", 1), (Strings{R"({"kind":"deposit","sev":"low"})"}));
}

TEST_F(KvFeed, RowIdsAddressSingleRowsAndPruneCutsEveryKind) {
  db->put_feed(100, "news", "", "a");
  db->put_feed(200, "news", "", "b");
  db->put_feed(150, "live", "X", "c");
  auto rows = db->feed_rows("news", 0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].data, "a");
  // Ids from feed_rows address single rows: a is rewritten in place and b removed.
  db->set_feed_data(rows[0].rowid, "a2");
  db->del_feed_row(rows[1].rowid);
  db->del_feed_row(rows[1].rowid);            // gone already: nothing happens
  db->set_feed_data(rows[1].rowid, "ghost");  // likewise
  EXPECT_EQ(db->get_feed("news", 0, 10), (Strings{"a2"}));

  db->prune_feed(150);  // the row exactly at the cut-off stays
  EXPECT_EQ(db->get_feed("news", 0, 10), Strings{});
  // Pruning at 150 removes the news row at 100 but keeps the live row at exactly 150, so the cut
  // applies to every kind by time alone.
  EXPECT_EQ(db->get_feed("live", 0, 10), (Strings{"c"}));
}

}  // namespace
}  // namespace tw::store
