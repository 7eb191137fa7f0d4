/*
 * Drives Docs::import against a temporary folder holding results/, reviews/ and inbox/ subfolders.
 * Each test then checks the coin's state, which files are left, whether state was saved, the
 * calendar, and the events the host saw. The Import fixture seeds two coins, ABC already waiting
 * with stage "docs" and DEF, and sets a virtual clock to 2025-06-01, so read times and unlock
 * dates compare exactly. Result files carry a schedule and review files a verdict; import counts
 * each file it applies, and unlocks reach the calendar only once approved.
 */
#include "feeds/unlock_docs/docs.h"

#include "base/clock.h"
#include "feeds/unlock_docs/inbox.h"
#include "feeds/unlock_docs/test_support.h"
#include "feeds/unlocks/unlocks.h"
#include "store/db.h"

#include <gtest/gtest.h>

#include <thread>

namespace tw::feeds::unlock_docs {
namespace {

using nlohmann::json;
using testing::day_ms;
using testing::present;
using testing::TestHost;
using testing::write_file;

// One group of 1,000 tokens, all at the launch date.
std::string schedule_text(const std::string& launch) {
  return R"({"found": true, "tge_date": ")" + launch +
         R"(", "groups": [{"name": "Team", "category": "insiders", "tokens": 1000, "at_tge_pct": 100, "url": "https://abc.example/t"}]})";
}

class Import : public ::testing::Test {
 protected:
  // hash 9 against read_hash 4 marks ABC's current pages as not yet read, so a good result must
  // move read_hash to 9 and a failed one must leave it at 4.
  Import() : host_(clock_) {
    DocsState state;
    DocCoin abc = testing::coin("ABC");
    abc.hash = 9;
    abc.read_hash = 4;
    abc.stage = "docs";
    state.coins.emplace("ABC", abc);
    state.coins.emplace("DEF", testing::coin("DEF"));
    docs_ = std::make_unique<Docs>(state, dir_.path());
  }

  std::filesystem::path at(const std::string& rel) const { return dir_.path() / rel; }
  DocCoin coin(const std::string& t) {
    return docs_->with_state([&](DocsState& s) { return s.coins.at(t); });
  }
  // Puts both inbox files for a coin in place, so a test can see import delete them.
  void inbox(const std::string& t) {
    write_file(at("inbox/" + t + ".md"), "pages");
    write_file(at("inbox/" + t + ".pdf"), "%PDF");
  }
  size_t import() { return docs_->import(host_, calendar_); }
  // True once import has written the state to the database under kStateKey.
  bool saved() { return host_.db().kv_get(kStateKey).has_value(); }
  // Adds up e.docs across all calendar events; the tests expect 0 before approval and 1 after it.
  size_t docs_events() {
    size_t n = 0;
    for (const unlocks::Event& e : calendar_.all()) n += e.docs;
    return n;
  }

  base::VirtualClock clock_{day_ms("2025-06-01")};
  TestHost host_;
  fakes::TempDir dir_{"tw_docs_"};
  std::unique_ptr<Docs> docs_;
  unlocks::Unlocks calendar_;
};

TEST_F(Import, ALowerCaseResultFileApplies) {
  inbox("ABC");
  // The result file name matches the ticker whatever its case, while a wrong extension and an
  // empty stem are left in place.
  write_file(at("results/abc.json"), schedule_text("2025-07-01"));
  write_file(at("results/ABC.txt"), "{}");
  write_file(at("results/.json"), "{}");
  EXPECT_EQ(import(), 1u);
  const DocCoin c = coin("ABC");
  EXPECT_EQ(c.stage, "read");
  EXPECT_EQ(c.note, "");
  ASSERT_TRUE(c.schedule);
  // A good result records the hash of the text it answered (9) and stamps read_at and last_read
  // with the clock.
  EXPECT_EQ(c.read_hash, 9u);
  EXPECT_EQ(c.read_at, clock_.now_ms());
  ASSERT_EQ(c.unlocks.size(), 1u);
  EXPECT_EQ(c.unlocks[0].ts, day_ms("2025-07-01"));
  EXPECT_FALSE(present(at("results/abc.json")));
  EXPECT_FALSE(present(at("inbox/ABC.md")));
  EXPECT_FALSE(present(at("inbox/ABC.pdf")));
  EXPECT_TRUE(present(at("results/ABC.txt")));
  EXPECT_TRUE(present(at("results/.json")));
  EXPECT_EQ(docs_->with_state([](DocsState& s) { return s.last_read; }), clock_.now_ms());
  EXPECT_TRUE(saved());
  EXPECT_EQ(docs_events(), 0u) << "not approved yet";
  // An applied result is announced with an "unlocks" event as the last one emitted.
  ASSERT_FALSE(host_.emitted().empty());
  EXPECT_EQ(host_.emitted().back().event, "unlocks");
}

TEST_F(Import, TwoImportsAtOnceApplyEachFileOnce) {
  std::vector<std::string> tickers;
  // Forty extra coins each get a result file, enough work for the two imports below to overlap.
  docs_->with_state([&](DocsState& s) {
    for (int i = 0; i < 40; ++i) {
      const std::string t = "C" + std::to_string(i);
      s.coins.emplace(t, testing::coin(t));
      tickers.push_back(t);
    }
  });
  for (const std::string& t : tickers) write_file(at("results/" + t + ".json"), schedule_text("2025-07-01"));
  size_t first = 0;
  size_t second = 0;
  // A thread races the main one over the same folder; the counts must sum to exactly 40, so no
  // file is applied twice or lost.
  std::thread other([&] { second = import(); });
  first = import();
  other.join();
  EXPECT_EQ(first + second, 40u);
  for (const std::string& t : tickers) EXPECT_EQ(coin(t).stage, "read") << t;
}

TEST_F(Import, AnEmptyResultReadsAsNoSchedule) {
  // Without "found": true there is no schedule, so the coin moves to "none" with a note rather
  // than to "error".
  write_file(at("results/ABC.json"), "{}");
  EXPECT_EQ(import(), 1u);
  const DocCoin c = coin("ABC");
  EXPECT_EQ(c.stage, "none");
  EXPECT_EQ(c.note, "the pages give no vesting schedule");
  EXPECT_TRUE(c.unlocks.empty());
}

TEST_F(Import, AnUnreadableResultSetsErrorWithWhereAndStillClearsTheInbox) {
  // Three ways to fail: text after the value, a field of the wrong type, and one byte over the
  // size cap. Each note is compared only up to its given length, so the first case's column goes
  // unchecked. In the second case, column 15 is the closing quote of "yes", where that value ends.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{} trailing", "the result file could not be read: parse error at line 1, column "},
      {"{\"found\": \"yes\"}", "the result file could not be read: invalid type: string \"yes\", expected a boolean at line 1, column 15"},
      {std::string(kMaxAnswerBytes + 1, ' '), "the result file could not be read: larger than 1 MiB"},
  };
  for (const auto& [text, note] : cases) {
    inbox("ABC");
    write_file(at("results/ABC.json"), text);
    EXPECT_EQ(import(), 1u);
    const DocCoin c = coin("ABC");
    EXPECT_EQ(c.stage, "error");
    EXPECT_EQ(c.note.substr(0, note.size()), note);
    EXPECT_EQ(c.read_hash, 4u) << "the text counts as unread";
    // A failed result is still consumed: the result file and the inbox files are deleted, so the
    // same bad answer is not read again.
    EXPECT_FALSE(present(at("results/ABC.json")));
    EXPECT_FALSE(present(at("inbox/ABC.md")));
  }
}

TEST_F(Import, AnUnknownCoinsFileIsDeletedAndNothingIsSaved) {
  // XYZ is not a known coin and "a b" cannot be a ticker; both files are deleted without being
  // counted.
  write_file(at("results/XYZ.json"), "{}");
  write_file(at("results/a b.json"), "{}");
  inbox("XYZ");
  EXPECT_EQ(import(), 0u);
  EXPECT_FALSE(present(at("results/XYZ.json")));
  EXPECT_FALSE(present(at("results/a b.json")));
  EXPECT_TRUE(present(at("inbox/XYZ.md"))) << "only a known coin's inbox goes";
  // Nothing applied means no state write and no event.
  EXPECT_FALSE(saved());
  EXPECT_TRUE(host_.emitted().empty());
}

TEST_F(Import, NoResultsFolderReadsNothingNotEvenReviews) {
  // Reviews are read only when the results folder exists; here it does not, so the review stays
  // and ABC's status is untouched.
  write_file(at("reviews/ABC.json"), R"({"status": "ok"})");
  EXPECT_EQ(import(), 0u);
  EXPECT_TRUE(present(at("reviews/ABC.json")));
  EXPECT_EQ(coin("ABC").status, "");
  EXPECT_FALSE(saved());
  // A Docs with no folder at all imports nothing.
  Docs no_folder(DocsState{}, std::nullopt);
  EXPECT_EQ(no_folder.import(host_, calendar_), 0u);
}

TEST_F(Import, TheSameDatesKeepAnApprovalOtherDatesWithdrawIt) {
  write_file(at("results/ABC.json"), schedule_text("2025-07-01"));
  write_file(at("reviews/ABC.json"), R"({"status": "ok", "note": "checked"})");
  // The result and the review each count, giving 2, and the approval puts one unlock into the
  // calendar.
  EXPECT_EQ(import(), 2u);
  EXPECT_EQ(coin("ABC").status, "ok");
  EXPECT_EQ(coin("ABC").review_note, "checked");
  EXPECT_EQ(docs_events(), 1u);
  EXPECT_FALSE(present(at("reviews/ABC.json")));

  // Re-reading a result with the same launch date keeps the approval and its calendar entry.
  write_file(at("results/ABC.json"), schedule_text("2025-07-01"));
  EXPECT_EQ(import(), 1u);
  EXPECT_EQ(coin("ABC").status, "ok");
  EXPECT_EQ(docs_events(), 1u);

  // A different date withdraws the approval and takes the entry out of the calendar.
  write_file(at("results/ABC.json"), schedule_text("2025-08-01"));
  EXPECT_EQ(import(), 1u);
  EXPECT_EQ(coin("ABC").status, "");
  EXPECT_EQ(docs_events(), 0u);
}

TEST_F(Import, Verdicts) {
  write_file(at("results/ABC.json"), schedule_text("2025-07-01"));
  ASSERT_EQ(import(), 1u);
  // ABC has been read and now has status "no". DEF becomes a coin with no schedule but one unlock
  // of its own, with id "m".
  docs_->with_state([](DocsState& s) {
    s.coins.at("ABC").status = "no";
    s.coins.at("DEF").status = "no";
    s.coins.at("DEF").stage = "docs";
    s.coins.at("DEF").unlocks = {{"m", "DEF", "", 1, 1, 0, {}}};
  });
  struct Case {
    std::string coin, verdict;
    std::string status, tge, review_note, stage;
    size_t unlocks;
  };
  // Case one: an unknown status leaves "no" in place, the launch date is trimmed and the note is
  // taken. Case two: with no status the status is cleared, a launch date that is not a date keeps
  // the earlier one, and the missing note clears review_note. Case three: DEF is approved and
  // dated, but with no schedule its stage and unlocks stay.
  const std::vector<Case> cases = {
      {"ABC", R"({"status": "maybe", "tge": " 2025-09-01 ", "note": "dates from the paper"})", "no", "2025-09-01",
       "dates from the paper", "read", 1},
      {"ABC", R"({"tge": "soon"})", "", "2025-09-01", "", "read", 1},
      {"DEF", R"({"status": "ok", "tge": "2025-10-01", "note": "n"})", "ok", "2025-10-01", "n", "docs", 1},
  };
  for (const Case& c : cases) {
    write_file(at("results/ignore.txt"), "");
    write_file(at("reviews/" + c.coin + ".json"), c.verdict);
    EXPECT_EQ(import(), 1u) << c.verdict;
    const DocCoin got = coin(c.coin);
    EXPECT_EQ(got.status, c.status) << c.verdict;
    EXPECT_EQ(got.tge.value_or(""), c.tge) << c.verdict;
    EXPECT_EQ(got.review_note, c.review_note) << c.verdict;
    EXPECT_EQ(got.stage, c.stage) << c.verdict;
    ASSERT_EQ(got.unlocks.size(), c.unlocks) << c.verdict;
  }
  EXPECT_EQ(coin("ABC").unlocks[0].ts, day_ms("2025-09-01")) << "worked out again from the verdict's launch date";
  EXPECT_EQ(coin("DEF").unlocks[0].id, "m") << "no schedule: the unlocks stay";

  // An unreadable review and one for an unknown coin both count 0, and both are deleted.
  write_file(at("reviews/ABC.json"), "not json");
  write_file(at("reviews/XYZ.json"), R"({"status": "ok"})");
  EXPECT_EQ(import(), 0u);
  EXPECT_FALSE(present(at("reviews/ABC.json")));
  EXPECT_FALSE(present(at("reviews/XYZ.json")));
}

}  // namespace
}  // namespace tw::feeds::unlock_docs
