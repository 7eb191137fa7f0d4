/*
 * Tests Docs::review on two coins under a virtual clock set to 2025-06-01. ABC sits at "no_docs"
 * with a one-group schedule and no launch date. DEF sits at "docs" with one unlock, two pages the
 * user added and no schedule. The cases cover refusal messages, partial changes kept in memory,
 * adding, dropping and requeueing pages, unlocks worked out from a launch date, and a successful
 * review being stored, handed to the calendar and announced.
 */
#include "feeds/unlock_docs/docs.h"

#include "base/clock.h"
#include "feeds/unlock_docs/test_support.h"
#include "feeds/unlocks/unlocks.h"
#include "store/db.h"

#include <gtest/gtest.h>

namespace tw::feeds::unlock_docs {
namespace {

using testing::day_ms;
using testing::TestHost;

class ReviewTest : public ::testing::Test {
 protected:
  ReviewTest() : host_(clock_) {
    DocsState state;
    DocCoin abc = testing::coin("ABC");
    abc.stage = "no_docs";
    abc.note = "no page about tokenomics or vesting found on its site";
    abc.review_note = "from the reader";
    abc.schedule = Schedule{true, "", std::nullopt, std::nullopt, {testing::group("Team", "insiders", 10)}, ""};
    // The Team group releases everything at launch, so any launch date yields exactly one unlock
    // on that date.
    abc.schedule->groups[0].at_tge_pct = 100;
    state.coins.emplace("ABC", abc);
    DocCoin def = testing::coin("DEF");
    def.stage = "docs";
    def.unlocks = {{"m", "DEF", "", day_ms("2025-07-01"), 1, 0, {}}};
    def.user_urls = {"https://def.example/a", "https://def.example/b"};
    state.coins.emplace("DEF", def);
    docs_ = std::make_unique<Docs>(state, std::nullopt);
  }

  Result<void> review(Review r) { return docs_->review(host_, calendar_, r); }
  DocCoin coin(const std::string& t) {
    // Returns a copy of the coin, read through with_state.
    return docs_->with_state([&](DocsState& s) { return s.coins.at(t); });
  }
  // Only a save writes the state key, so its presence shows whether a review was stored.
  bool saved() { return host_.db().kv_get(kStateKey).has_value(); }

  base::VirtualClock clock_{day_ms("2025-06-01")};
  TestHost host_;
  std::unique_ptr<Docs> docs_;
  unlocks::Unlocks calendar_;
};

TEST_F(ReviewTest, RefusalsEndTheReviewWithTheirMessage) {
  const std::string blocked_msg =
      "that site is a third-party data provider (its terms do not allow reading it this way); add the project's own page";
  struct Case {
    Review review;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"abc", "ok", {}, {}, {}}, "no such coin in the list"},
      {{"ABC", "OK", {}, {}, {}}, "bad status"},
      {{"ABC", {}, "14.03.2025", {}, {}}, "the date should look like 2025-03-14"},
      {{"ABC", {}, {}, "docs.example", {}}, "that is not a web address"},
      {{"ABC", {}, {}, "  ", {}}, "that is not a web address"},
      {{"ABC", {}, {}, "https://", {}}, "that is not a web address"},
      {{"ABC", {}, {}, "ftp://abc.example/paper.pdf", {}}, "only web pages can be added"},
      {{"ABC", {}, {}, "https://www.CoinGecko.com/en/coins/abc", {}}, blocked_msg},
      {{"ABC", {}, {}, "https://abc.example/" + std::string(2030, 'a'), {}}, "that address is too long (at most 2,048 characters)"},
  };
  for (const Case& c : cases) {
    auto got = review(c.review);
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().message, c.message);
  }
  // Every case is refused before it changes anything, so nothing is stored, emitted, added or
  // requeued.
  EXPECT_FALSE(saved());
  EXPECT_TRUE(host_.emitted().empty());
  EXPECT_TRUE(coin("ABC").user_urls.empty());
  EXPECT_EQ(coin("ABC").stage, "no_docs");
}

TEST_F(ReviewTest, AValidStatusBeforeABadDateStaysInMemoryOnly) {
  // The status is applied before the date is checked, so it stays set and its review note cleared,
  // even though the review fails and is never stored.
  EXPECT_FALSE(review({"ABC", "ok", "tomorrow", {}, {}}));
  EXPECT_EQ(coin("ABC").status, "ok");
  EXPECT_EQ(coin("ABC").review_note, "");
  EXPECT_FALSE(saved());
  EXPECT_TRUE(calendar_.all().empty());
}

TEST_F(ReviewTest, APageAddedTwiceIsListedOnceAndRequeuesTheCoin) {
  // The surrounding spaces are trimmed, so the second add is a duplicate. "no_docs" is one of the
  // requeued stages, so the coin becomes "queued".
  ASSERT_TRUE(review({"ABC", {}, {}, " https://abc.example/Tokenomics ", {}}));
  ASSERT_TRUE(review({"ABC", {}, {}, "https://abc.example/Tokenomics", {}}));
  const DocCoin c = coin("ABC");
  EXPECT_EQ(c.user_urls, std::vector<std::string>{"https://abc.example/Tokenomics"});
  EXPECT_EQ(c.stage, "queued");
  EXPECT_EQ(c.note, "page added: run Find docs again");

  // Non-ASCII letters and a space still pass the address checks and are kept exactly as typed.
  ASSERT_TRUE(review({"ABC", {}, {}, "https://abc.example/tökenomics plan", {}}));
  EXPECT_EQ(coin("ABC").user_urls.back(), "https://abc.example/tökenomics plan") << "kept as typed";

  // "docs" is not a requeued stage, so adding a page leaves DEF where it is.
  ASSERT_TRUE(review({"DEF", {}, {}, "http://def.example/c", {}}));
  EXPECT_EQ(coin("DEF").stage, "docs") << "a coin with pages waiting stays";
  // Dropping a URL that is not listed, or one with a leading space, removes nothing.
  ASSERT_TRUE(review({"DEF", {}, {}, {}, "https://def.example/zzz"}));
  ASSERT_TRUE(review({"DEF", {}, {}, {}, " https://def.example/a"}));
  EXPECT_EQ(coin("DEF").user_urls.size(), 3u) << "drop_url is not trimmed";
  ASSERT_TRUE(review({"DEF", {}, {}, {}, "https://def.example/a"}));
  EXPECT_EQ(coin("DEF").user_urls, (std::vector<std::string>{"https://def.example/b", "http://def.example/c"}));
}

TEST_F(ReviewTest, ALaunchDateWorksOutTheUnlocksOfThatCoin) {
  // The trimmed month-only date is kept as "2025-03", and the single unlock falls on 2025-03-01. A
  // schedule with a date moves the stage to "read" with no note.
  ASSERT_TRUE(review({"ABC", {}, " 2025-03 ", {}, {}}));
  DocCoin c = coin("ABC");
  EXPECT_EQ(c.tge, "2025-03");
  ASSERT_EQ(c.unlocks.size(), 1u);
  EXPECT_EQ(c.unlocks[0].ts, day_ms("2025-03-01"));
  EXPECT_EQ(c.stage, "read");
  EXPECT_EQ(c.note, "");
  // Only the reviewed coin is recomputed; DEF keeps its unlock.
  EXPECT_EQ(coin("DEF").unlocks.size(), 1u);

  // Clearing the date empties the unlocks and sets the note for a coin without a launch date.
  ASSERT_TRUE(review({"ABC", {}, "", {}, {}}));
  c = coin("ABC");
  EXPECT_FALSE(c.tge);
  EXPECT_TRUE(c.unlocks.empty());
  EXPECT_EQ(c.note, std::string(kNoLaunchNote));

  // DEF has no schedule, so a date clears its unlocks and leaves its stage as it was.
  ASSERT_TRUE(review({"DEF", {}, "2025-01-01", {}, {}}));
  EXPECT_TRUE(coin("DEF").unlocks.empty()) << "no schedule";
  EXPECT_EQ(coin("DEF").stage, "docs");
}

TEST_F(ReviewTest, ASuccessfulReviewIsStoredHandedToTheCalendarAndAnnounced) {
  ASSERT_TRUE(review({"ABC", {}, "2025-07-01", {}, {}}));
  // The calendar receives ABC's unlock after this review sets the status to "ok".
  ASSERT_TRUE(review({"ABC", "ok", {}, {}, {}}));
  EXPECT_EQ(coin("ABC").review_note, "");
  auto stored = state_from_text(*host_.db().kv_get(kStateKey));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->coins.at("ABC").status, "ok");
  const std::vector<unlocks::Event> events = calendar_.all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].docs);
  EXPECT_EQ(events[0].coin, "ABC");
  EXPECT_EQ(events[0].price, 2);
  const auto emitted = host_.emitted();
  // Each of the two reviews emits; the last two entries come from the second review, with the
  // calendar's "unlocks" before "unlock_docs".
  ASSERT_EQ(emitted.size(), 4u);
  EXPECT_EQ(emitted[2].event, "unlocks");
  EXPECT_EQ(emitted[3].event, "unlock_docs");
  EXPECT_EQ(emitted[3].payload, nlohmann::json::object());

  // Setting the status back to empty empties the calendar again.
  ASSERT_TRUE(review({"ABC", "", {}, {}, {}}));
  EXPECT_TRUE(calendar_.all().empty()) << "the approval withdrawn";
}

}  // namespace
}  // namespace tw::feeds::unlock_docs
