/*
 * Checks the read side against hand-built events: row pricing and percentages, contract
 * multipliers in the since-open figure, links and flags per kind of unlock, the daily-emission
 * rule, the snapshot window and status, and the per-project coin list.
 */
#include "feeds/unlocks/views.h"

#include "feeds/unlocks/test_support.h"
#include "feeds/unlocks/unlocks.h"

#include <gtest/gtest.h>

namespace tw::feeds::unlocks {
namespace {

using nlohmann::json;
using testing::dataset_event;
using testing::manual_entry;

constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kDay = 86'400'000;

std::vector<std::string> item_ids(const json& snap) {
  std::vector<std::string> out;
  for (const json& row : snap["items"]) out.push_back(row["id"].get<std::string>());
  return out;
}

TEST(View, PricesFromTheMatchedPerpetualOrTheStoredPrice) {
  // 1,000 tokens at a stored price of 2.0.
  Event e = dataset_event("abc", "ABC", kNow, 1000, 2.0);
  e.circ = 4000;
  e.allocs = {{"Team", "insiders", 500}, {"VC", "privateSale", 100}, {"Pool", "farming", 300}, {"?", "team-vesting", 100}};
  const Ticks ticks = {{"ABCUSDT", 2.4}};

  // Worked: price 2.4 from ABCUSDT, usd 1,000 × 2.4 = 2,400, pct_circ 1,000 / 4,000 = 25,
  // insider_pct (500 + 100) / 1,000 = 60, since_pct 2.4 / 2.0 - 1 = 20.
  json row = view(e, ticks, true, 2.0);
  EXPECT_EQ(row["symbol"], "ABCUSDT");
  EXPECT_DOUBLE_EQ(row["price"].get<double>(), 2.4);
  EXPECT_DOUBLE_EQ(row["usd"].get<double>(), 2400);
  EXPECT_DOUBLE_EQ(row["pct_circ"].get<double>(), 25);
  EXPECT_DOUBLE_EQ(row["insider_pct"].get<double>(), 60);
  EXPECT_DOUBLE_EQ(row["since_pct"].get<double>(), 20);
  // The allocation is valued at the row's price: 500 × 2.4 = 1,200.
  EXPECT_EQ(row["allocs"][0], (json{{"to", "Team"}, {"cat", "insiders"}, {"cat_name", "Team & insiders"}, {"tokens", 500.0}, {"usd", 1200.0}}));
  EXPECT_EQ(row["allocs"][2]["cat_name"], "Rewards");
  EXPECT_EQ(row["allocs"][3]["cat"], "team-vesting");
  EXPECT_EQ(row["allocs"][3]["cat_name"], "") << "a category without a label";
  EXPECT_EQ(row["url"], site_base() + "/unlocks/abc");
  EXPECT_EQ(row["manual"], false);

  EXPECT_TRUE(view(e, ticks, false, 0)["since_pct"].is_null()) << "no open";
  EXPECT_TRUE(view(e, ticks, true, 0)["since_pct"].is_null()) << "an open of 0";
  // 3.5 is rejected as a match against the stored 2.0, so the row falls back to 2.0 and has no
  // since-open figure.
  const json far = view(e, {{"ABCUSDT", 3.5}}, true, 2.0);
  EXPECT_EQ(far["symbol"], "") << "a live price outside the band is another coin";
  EXPECT_DOUBLE_EQ(far["price"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(far["usd"].get<double>(), 2000);
  EXPECT_TRUE(far["since_pct"].is_null());

  Event bare = e;
  bare.circ = 0;
  bare.tokens = 0;
  bare.allocs.clear();
  // With no tokens insider_pct is 0/0 and goes out as null; pct_circ is null because the supply is
  // 0.
  const json zero = view(bare, ticks, false, 0);
  EXPECT_TRUE(zero["pct_circ"].is_null());
  EXPECT_TRUE(zero["insider_pct"].is_null());
  EXPECT_EQ(zero["usd"], 0.0);
  EXPECT_EQ(zero["allocs"], json::array());
  bare.tokens = 10;
  // With tokens but no allocations the share is 0 / 10 = 0, not null.
  EXPECT_EQ(view(bare, ticks, false, 0)["insider_pct"], 0.0);
}

TEST(View, SinceTheOpenComparesLikeWithLikeOnAMultipliedContract) {
  // The daily open is the contract's (1,000 tokens for 1000PEPEUSDT); the row's price is per token.
  struct Case {
    const char* what;
    std::string symbol;
    double ticker;
    double open;
    double want;
  };
  // Each ticker is 0.000012 per token, the event's price; for 1MPEPEUSDT the per-token open is 16
  // / 1,000,000 = 0.000016, so 0.000012 / 0.000016 - 1 = -25%.
  const std::vector<Case> cases = {
      {"a plain perpetual", "PEPEUSDT", 0.000012, 0.00001, 20},
      {"1000 tokens a contract", "1000PEPEUSDT", 0.012, 0.01, 20},
      {"a million tokens a contract", "1MPEPEUSDT", 12.0, 16.0, -25},
  };
  for (const Case& c : cases) {
    const Event e = dataset_event("pepe", "PEPE", kNow, 1000, 0.000012);
    const json row = view(e, Ticks{{c.symbol, c.ticker}}, true, c.open);
    ASSERT_EQ(row["symbol"], c.symbol) << c.what;
    EXPECT_NEAR(row["since_pct"].get<double>(), c.want, 1e-9) << c.what;
  }
}

TEST(View, UrlAndFlagsPerKind) {
  const Ticks none;
  Event dataset = dataset_event("a b/c", "ABC", kNow);
  EXPECT_EQ(view(dataset, none, false, 0)["url"], site_base() + "/unlocks/a%20b%2Fc") << "one encoded path segment";
  EXPECT_EQ(unlock_page("https://defillama.com", "x?y#z"), "https://defillama.com/unlocks/x%3Fy%23z");

  // A manual event built without dataset events has no link.
  Event mine = manual_event(manual_entry("m", "ABC", kNow), {});
  const json m = view(mine, none, false, 0);
  EXPECT_EQ(m["url"], "");
  EXPECT_EQ(m["manual"], true);
  EXPECT_EQ(m["docs"], false);

  // The same event marked as a document unlock links its source and drops the manual flag.
  Event doc = mine;
  doc.docs = true;
  doc.src = "https://abc.example/tokenomics";
  const json d = view(doc, none, false, 0);
  EXPECT_EQ(d["url"], "https://abc.example/tokenomics");
  EXPECT_EQ(d["manual"], false);
  EXPECT_EQ(d["docs"], true);
}

TEST(DailyEmissions, ThreeDistinctDaysWithinThreeDaysEitherSide) {
  auto at = [](std::string slug, int64_t day, int64_t ms = 0) { return dataset_event(std::move(slug), "X", day * kDay + ms); };
  // Expected: spread only at 103 (indices 1), run all (3 to 5), pair none, same none (two distinct
  // days), other none (its own slug), past all (12 to 14, days -2 to 0 by flooring).
  std::vector<Event> events = {
      at("spread", 100), at("spread", 103), at("spread", 106),              // only day 103 sees three
      at("run", 200), at("run", 201), at("run", 202),                       // all three
      at("pair", 300), at("pair", 301),                                     // two days: both stay
      at("same", 400), at("same", 400, 5), at("same", 401),                 // one day counts once
      at("other", 100), at("past", -2, 1), at("past", -1, 1), at("past", 0, 1),  // before 1970 too
  };
  const auto skip = daily_emissions(events);
  std::set<std::string> got(skip.begin(), skip.end());
  std::set<std::string> want = {events[1].id, events[3].id, events[4].id, events[5].id,
                                events[12].id, events[13].id, events[14].id};
  EXPECT_EQ(got, want);
}

TEST(Snapshot, WindowEdgesDailyEmissionsAndStatus) {
  Unlocks u;
  // Bounds are inclusive: a (back - 1) and d (ahead + 1) fall out, b and c stay, and e's three
  // unlocks on consecutive days are skipped as an emission.
  const int64_t back = kNow - 2'592'000'000, ahead = kNow + 7'776'000'000;
  u.set_dataset({dataset_event("a", "A", back - 1), dataset_event("b", "B", back), dataset_event("c", "C", ahead),
                 dataset_event("d", "D", ahead + 1), dataset_event("e", "E", kNow + 5 * kDay),
                 dataset_event("e", "E", kNow + 6 * kDay), dataset_event("e", "E", kNow + 7 * kDay)},
                kNow - 1000);
  u.set_status(true, "7 coins");
  // B's open on b's day is 0.8; with a ticker of 1.2 the since-open figure is 1.2 / 0.8 - 1 = 50%.
  u.with_opens([&](Opens& o) { o[open_key("BUSDT", back)] = 0.8; });
  const json snap = snapshot(u, {{"BUSDT", 1.2}}, kNow);
  EXPECT_EQ(item_ids(snap), (std::vector<std::string>{"b:" + std::to_string(back / 1000), "c:" + std::to_string(ahead / 1000)}));
  EXPECT_EQ(snap["updated"], kNow - 1000);
  EXPECT_EQ(snap["ok"], true);
  EXPECT_EQ(snap["note"], "7 coins");
  EXPECT_DOUBLE_EQ(snap["items"][0]["since_pct"].get<double>(), 50);
  EXPECT_EQ(snap["items"][0]["symbol"], "BUSDT");
}

TEST(Coins, OneRowPerProjectWithNextAndLast) {
  Unlocks u;
  // The earliest zed unlock supplies the row's name; next is the smallest future time (now + 1
  // day), last the largest time not after now.
  Event first = dataset_event("zed", "ZED", kNow - 5 * kDay, 1, 0.5);
  first.name = "Zed first";
  u.set_dataset({first, dataset_event("zed", "ZED", kNow), dataset_event("zed", "ZED", kNow + 3 * kDay),
                 dataset_event("zed", "ZED", kNow + 1 * kDay), dataset_event("alpha", "ALP", kNow + kDay),
                 dataset_event("old", "OLD", kNow - kDay)},
                kNow);
  const json rows = coins(u, {{"ZEDUSDT", 0.6}}, kNow);
  ASSERT_EQ(rows.size(), 3u);
  // Rows come sorted by coin: ALP, OLD, ZED.
  EXPECT_EQ(rows[0], (json{{"slug", "alpha"}, {"coin", "ALP"}, {"name", "ALP project"}, {"symbol", ""}, {"next", kNow + kDay}, {"last", nullptr}}));
  EXPECT_EQ(rows[1], (json{{"slug", "old"}, {"coin", "OLD"}, {"name", "OLD project"}, {"symbol", ""}, {"next", nullptr}, {"last", kNow - kDay}}));
  EXPECT_EQ(rows[2], (json{{"slug", "zed"}, {"coin", "ZED"}, {"name", "Zed first"}, {"symbol", "ZEDUSDT"}, {"next", kNow + kDay}, {"last", kNow}}))
      << "an unlock at exactly now is the last one";
}

}  // namespace
}  // namespace tw::feeds::unlocks
