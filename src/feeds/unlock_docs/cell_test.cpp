/*
 * Exercises the command layer from end to end. A test host runs on a virtual clock, a temporary
 * folder serves as the reader's folder, and the calendar is linked to the DocsCell exactly as in
 * production. Each test seeds the reader's state in the database under kStateKey, then reads back
 * through the calendar's snapshot or the command answers.
 */
#include "feeds/unlock_docs/cell.h"

#include "base/clock.h"
#include "feeds/feeds.h"
#include "feeds/unlock_docs/test_support.h"
#include "feeds/unlocks/cell.h"
#include "store/db.h"

#include <gtest/gtest.h>

namespace tw::feeds::unlock_docs {
namespace {

using nlohmann::json;
using testing::day_ms;
using testing::TestHost;
using testing::write_file;

// One insiders group of 500 tokens, all unlocked at TGE, so an approved coin yields a single
// calendar row on the launch day with 500 tokens and the group's url.
std::string schedule_text(const std::string& launch) {
  return R"({"found": true, "tge_date": ")" + launch +
         R"(", "groups": [{"name": "Team", "category": "insiders", "tokens": 500, "at_tge_pct": 100, "url": "https://abc.example/t"}]})";
}

class Commands : public ::testing::Test {
 protected:
  // The link is made in the constructor, before any calendar.get, because the calendar reads the
  // approved unlocks when it is created.
  Commands() : host_(std::make_shared<TestHost>(clock_)), docs_([this] { return std::optional(dir_.path()); }) {
    link_calendar(calendar_, docs_);
  }

  // An ASSERT inside a helper only leaves the helper; the calling test goes on after a failed
  // store.
  void store(const DocsState& s) { ASSERT_TRUE(host_->db().kv_set(kStateKey, state_text(s))); }
  // Keeps only the snapshot items whose "docs" flag is true, that is, the rows that come from the
  // reader.
  json docs_rows() {
    json out = json::array();
    const json snap = unlocks::unlocks_get(cells_, calendar_, host_);
    for (const json& item : snap["items"])
      if (item["docs"] == true) out.push_back(item);
    return out;
  }

  base::VirtualClock clock_{day_ms("2025-06-01")};
  std::shared_ptr<TestHost> host_;
  fakes::TempDir dir_{"tw_docs_"};
  Cells cells_{feeds::testing::without_tasks()};
  unlocks::UnlocksCell calendar_{{}, false};
  DocsCell docs_;
};

// Only status "ok" counts as approved: DEF, with an empty status, gives no event. The event id
// ends in the launch day in seconds, which is the day's milliseconds divided by 1000.
TEST_F(Commands, TheCalendarStartsWithTheStoredApprovedUnlocks) {
  DocsState s;
  DocCoin abc = testing::coin("ABC");
  abc.schedule = schedule_from_text(schedule_text("2025-06-10")).value();
  abc.status = "ok";
  s.coins.emplace("ABC", abc);
  DocCoin def = abc;
  def.coin = "DEF";
  def.status = "";
  s.coins.emplace("DEF", def);
  store(s);
  const std::vector<unlocks::Event> events = calendar_.get(cells_, host_)->all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, "docs:docs-abc-" + std::to_string(day_ms("2025-06-10") / 1000));
  EXPECT_EQ(docs_.if_created(), nullptr) << "the calendar reads the stored state without creating the reader";
  const json rows = docs_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["coin"], "ABC");
  EXPECT_EQ(rows[0]["ts"], day_ms("2025-06-10"));
  EXPECT_EQ(rows[0]["tokens"], 500);
  EXPECT_EQ(rows[0]["url"], "https://abc.example/t");
}

// A result file and a review file dropped into the folder are taken in by the next snapshot, and
// the result file is removed once it is imported. last_read equals now because the virtual clock
// never moved.
TEST_F(Commands, TheCalendarSnapshotTakesInNewAnswersFirst) {
  DocsState s;
  s.coins.emplace("ABC", testing::coin("ABC"));
  store(s);
  EXPECT_TRUE(docs_rows().empty());
  write_file(dir_.path() / "results" / "ABC.json", schedule_text("2025-06-20"));
  write_file(dir_.path() / "reviews" / "ABC.json", R"({"status": "ok"})");
  const json rows = docs_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["ts"], day_ms("2025-06-20"));
  EXPECT_FALSE(testing::present(dir_.path() / "results" / "ABC.json"));

  const json view = unlock_docs_get(cells_, calendar_, docs_, host_);
  EXPECT_EQ(view["coins"][0]["status"], "ok");
  EXPECT_EQ(view["last_read"], clock_.now_ms());
  EXPECT_EQ(view["folder"], dir_.path().string());
}

// Every malformed request fails with the same message. A numeric status and a null tge are
// ignored, so the status stays "no". The coin must match exactly, so " ABC" is refused. An empty
// string is a real value and clears the status.
TEST_F(Commands, ReviewReadsOnlyStringFieldsAndAnswersTheView) {
  DocsState s;
  DocCoin abc = testing::coin("ABC");
  abc.status = "no";
  s.coins.emplace("ABC", abc);
  store(s);
  for (const json& bad : {json(nullptr), json("ABC"), json{{"coin", 5}}, json::object()}) {
    auto got = unlock_docs_review(cells_, calendar_, docs_, host_, bad);
    ASSERT_FALSE(got) << bad.dump();
    EXPECT_EQ(got.error().message, "no coin");
  }
  auto kept = unlock_docs_review(cells_, calendar_, docs_, host_, {{"coin", "ABC"}, {"status", 1}, {"tge", nullptr}});
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ((*kept)["coins"][0]["status"], "no");
  auto refused = unlock_docs_review(cells_, calendar_, docs_, host_, {{"coin", " ABC"}, {"status", "ok"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no such coin in the list");
  auto cleared = unlock_docs_review(cells_, calendar_, docs_, host_, {{"coin", "ABC"}, {"status", ""}});
  ASSERT_TRUE(cleared);
  EXPECT_EQ((*cleared)["coins"][0]["status"], "");
}

// On a fresh state, stop creates the reader, raises its flag and still answers an empty, idle
// view.
TEST_F(Commands, StopAsksTheScanToStopAndAnswersTheView) {
  const json view = unlock_docs_stop(cells_, calendar_, docs_, host_);
  EXPECT_EQ(view["running"], false);
  EXPECT_EQ(view["coins"], json::array());
  EXPECT_TRUE(docs_.if_created()->stop().load());
}

}  // namespace
}  // namespace tw::feeds::unlock_docs
