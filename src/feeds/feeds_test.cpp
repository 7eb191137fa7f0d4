/*
 * Checks the command functions against a TestHost whose database the tests fill directly. Cells
 * are built by without_tasks, so creating the market feed starts no tasks. Covered: history
 * limits, filters and order, which kinds create the market cell, storing and reloading rules, the
 * board's connected flag and the link check.
 */
#include "feeds/feeds.h"

#include "feeds/test_support.h"
#include "json/json.h"

#include <gtest/gtest.h>

namespace tw::feeds {
namespace {

using testing::TestHost;

struct Rig {
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>();
  Cells cells{testing::without_tasks()};
  store::Db& db() { return host->db(); }
};

TEST(FeedHistory, LimitIsClampedAndDefaultsTo200) {
  Rig r;
  // 1,005 rows at ts 1000..2004, so the 1,000 cap can be seen; the payload counter shows the
  // newest-first order.
  for (int i = 0; i < 1005; ++i) r.db().put_feed(1000 + i, "live", "BTCUSDT", "{\"i\":" + std::to_string(i) + "}");
  struct Case {
    std::optional<int64_t> limit;
    size_t rows;
  };
  // Non-positive limits clamp up to 1, 5000 clamps to 1000, and no limit means 200.
  for (const Case c : {Case{0, 1}, Case{-1, 1}, Case{1, 1}, Case{5000, 1000}, Case{std::nullopt, 200}, Case{7, 7}}) {
    auto got = feeds_history(r.cells, r.host, "live", std::nullopt, c.limit, std::nullopt, std::nullopt);
    EXPECT_EQ(got.size(), c.rows) << (c.limit ? std::to_string(*c.limit) : "none");
  }
  auto newest = feeds_history(r.cells, r.host, "live", std::nullopt, 2, std::nullopt, std::nullopt);
  EXPECT_EQ(newest, nlohmann::json::parse(R"([{"i":1004},{"i":1003}])"));
}

TEST(FeedHistory, SymbolAndSinceAndHiddenContracts) {
  Rig r;
  r.db().put_feed(100, "live", "BTCUSDT", R"({"n":1})");
  r.db().put_feed(200, "live", "ETHUSDT", R"({"n":2})");
  r.db().put_feed(300, "live", "BTCUSDT", "not json");
  r.db().put_feed(400, "live", "BTCUSDT", R"({"n":4})");
  auto since = [&](std::optional<std::string> symbol) {
    return feeds_history(r.cells, r.host, "live", 150, std::nullopt, symbol, true);
  };
  // since 150 keeps ts 200 and 400 across symbols; the row at 300 is not JSON and is skipped.
  EXPECT_EQ(since(std::nullopt), nlohmann::json::parse(R"([{"n":4},{"n":2}])")) << "a bad row is skipped";
  EXPECT_EQ(since(""), nlohmann::json::parse(R"([{"n":4},{"n":2}])")) << "an empty symbol is no symbol";
  EXPECT_EQ(since("BTCUSDT"), nlohmann::json::parse(R"([{"n":4},{"n":1}])")) << "since is ignored by symbol";

  // Rows 10 and 40 are plain contract rows and get hidden; 20 is a contract with high severity and
  // 30 is not a contract, so both stay.
  r.db().put_feed(10, "onchain", "PEPE", R"({"id":1,"kind":"contract"})");
  r.db().put_feed(20, "onchain", "PEPE", R"({"id":2,"kind":"contract","severity":"high"})");
  r.db().put_feed(30, "onchain", "PEPE", R"({"id":3,"kind":"transfer"})");
  r.db().put_feed(40, "onchain", "PEPE", R"({"id":4,"kind":"contract"})");
  auto ids = [&](bool hide, int64_t limit) {
    std::vector<int> out;
    for (const auto& row : feeds_history(r.cells, r.host, "onchain", std::nullopt, limit, "PEPE", hide))
      out.push_back(row["id"].get<int>());
    return out;
  };
  EXPECT_EQ(ids(false, 2), (std::vector<int>{4, 3}));
  // The limit of 2 applies after hiding, giving ids 3 and 2; counted before hiding, ids 4 and 3
  // would have used it up and only 3 would come back.
  EXPECT_EQ(ids(true, 2), (std::vector<int>{3, 2})) << "the limit counts the kept rows";
  EXPECT_EQ(feeds_history(r.cells, r.host, "onchain", std::nullopt, 10, std::nullopt, true).size(), 4u)
      << "without a symbol the flag does nothing";
}

// A by-symbol read of "live" goes through history_sym and creates nothing; "news" goes through
// history and creates the cell.
TEST(FeedHistory, OnlyFeedKindsCreateTheMarketCell) {
  Rig r;
  feeds_history(r.cells, r.host, "nonsense", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  feeds_history(r.cells, r.host, "onchain", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  feeds_history(r.cells, r.host, "live", std::nullopt, std::nullopt, "BTCUSDT", std::nullopt);
  EXPECT_EQ(r.cells.market_if_created(), nullptr);
  feeds_history(r.cells, r.host, "news", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_NE(r.cells.market_if_created(), nullptr);
}

TEST(FeedRules, SetStoresAndAppliesAndABadValueChangesNothing) {
  Rig r;
  auto set = rules_set(r.cells, r.host, nlohmann::json::parse(R"({"vol_min_usd":450000,"sweep_top":50})"));
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ((*set)["vol_min_usd"], 450000.0);
  EXPECT_EQ(rules_get(r.cells, r.host), *set);

  auto bad = rules_set(r.cells, r.host, nlohmann::json::parse(R"({"vol_mult":"many"})"));
  ASSERT_FALSE(bad);
  // The error text is checked in full, and the rules in force stay those of the earlier successful
  // set.
  EXPECT_EQ(bad.error().message, "invalid rules: `vol_mult`: invalid type: string \"many\", expected f64");
  EXPECT_EQ(rules_get(r.cells, r.host), *set);

  // A fresh Cells on the same database stands for a restart: it reads the stored rules when its
  // feed is created.
  Cells restarted{testing::without_tasks()};
  EXPECT_EQ(rules_get(restarted, r.host), *set) << "a new feed reads the stored rules";

  // An empty object sets every field to its default.
  auto defaults = rules_set(r.cells, r.host, nlohmann::json::object());
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, market::rules_json(market::LiveRules{}));
  // Stored text that does not parse gives the defaults, not an error.
  r.db().kv_set(market::kRulesKey, "{broken");
  Cells unreadable{testing::without_tasks()};
  EXPECT_EQ(rules_get(unreadable, r.host), market::rules_json(market::LiveRules{}));
}

TEST(FeedBoard, AddsTheConnectedFlag) {
  Rig r;
  auto m = r.cells.market(r.host);
  const int64_t now = r.host->clock().now_ms();
  m->with_detector([&](market::Detector& d) { d.on_ticker("BTCUSDT", now, 65000, 1, 2e9); });
  auto b = board(r.cells, r.host);
  // A new feed reports not connected until set_connected(true).
  EXPECT_EQ(b["connected"], false);
  ASSERT_EQ(b["rows"].size(), 1u);
  EXPECT_EQ(b["rows"][0][0], "BTCUSDT");
  m->set_connected(true);
  EXPECT_EQ(board(r.cells, r.host)["connected"], true);
}

TEST(OpenUrl, OpensOnlyWebLinks) {
  std::vector<std::string> opened;
  auto open = [&](std::string_view url) -> Result<void> {
    opened.emplace_back(url);
    return {};
  };
  for (const char* ok : {"https://example.com/x", "http://example.com", "https://"}) EXPECT_TRUE(open_url(ok, open)) << ok;
  for (const char* refused : {"file:///etc/passwd", "HTTPS://x", "Http://x", "https:/x", "mailto:a@b", "javascript:alert(1)", ""}) {
    auto got = open_url(refused, open);
    ASSERT_FALSE(got) << refused;
    EXPECT_EQ(got.error().message, "only web links can be opened");
  }
  // Only the three accepted links reached `open`; refused ones never call it.
  EXPECT_EQ(opened.size(), 3u);
  // An error from `open` is passed back with its message unchanged.
  auto failing = open_url("https://x", [](std::string_view) -> Result<void> { return fail("xdg-open: not found"); });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message, "xdg-open: not found");
}

}  // namespace
}  // namespace tw::feeds
