/*
 * Checks the reader's dialog view, the inbox count, load_state and save/progress against a test
 * host with a virtual clock and, where files matter, a temporary folder. The view tests build
 * states by hand and pass ticker prices to Docs::view, then read back individual row fields.
 * load_state is driven through the key-value store, with both a readable and an unreadable stored
 * text.
 */
#include "feeds/unlock_docs/docs.h"

#include "base/clock.h"
#include "feeds/unlock_docs/test_support.h"
#include "store/db.h"

#include <gtest/gtest.h>

namespace tw::feeds::unlock_docs {
namespace {

using nlohmann::json;
using testing::day_ms;
using testing::TestHost;

// Builds a single unlock whose id carries the time in seconds, with all its tokens allocated to
// one Team/insiders entry.
unlocks::Manual unlock_at(int64_t ts, double tokens) {
  return {"docs-abc-" + std::to_string(ts / 1000), "ABC", "ABC Project", ts, tokens, 0, {{"Team", "insiders", tokens}}};
}

// With nothing stored, every field takes its default, and "folder" echoes the temporary path as
// text.
TEST(DocsView, NothingStored) {
  base::VirtualClock clock(day_ms("2025-06-01"));
  TestHost host(clock);
  fakes::TempDir dir("tw_docs_");
  auto docs = Docs::create(host, dir.path());
  const json view = docs->view({}, clock.now_ms());
  EXPECT_EQ(view["coins"], json::array());
  EXPECT_EQ(view["last_find"], 0);
  EXPECT_EQ(view["last_read"], 0);
  EXPECT_EQ(view["running"], false);
  EXPECT_EQ(view["inbox"], 0);
  EXPECT_EQ(view["folder"], dir.path().string());
  EXPECT_EQ(view["progress"], (json{{"phase", ""}, {"done", 0}, {"total", 0}, {"coin", ""}, {"note", ""}}));
}

// ABC holds 3 past unlocks, 1 at now and 20 future ones: n_unlocks is 24, n_upcoming is 20, and
// the 12 shown run from day +1 to day +12. The price comes from ABCUSDT, so 10 tokens at 2.2 gives
// usd 22. With circ 0, pct_circ is null.
TEST(DocsView, RowsArePricedFromTheLiveFeedAndShowTheNextTwelveUnlocks) {
  const int64_t now = day_ms("2025-06-01");
  DocsState state;
  DocCoin abc = testing::coin("ABC");
  abc.circ = 0;
  for (int i = 3; i >= 1; --i) abc.unlocks.push_back(unlock_at(now - i * 86'400'000LL, 1));
  abc.unlocks.push_back(unlock_at(now, 1));  // now itself is not later than now
  for (int i = 1; i <= 20; ++i) abc.unlocks.push_back(unlock_at(now + i * 86'400'000LL, 10));
  state.coins.emplace("ABC", abc);
  DocCoin def = testing::coin("DEF");
  def.unlocks = {unlock_at(now + 1000, 100)};
  def.unlocks[0].allocs = {{"Fund", "noncirculating", 60}, {"Team", "insiders", 40}};
  state.coins.emplace("DEF", def);
  // Without a folder, the view's "folder" is the empty text.
  Docs docs(state, std::nullopt);

  // XYZUSDT matches no coin. DEF falls back to its stored price of 2, so 100 tokens give usd 200,
  // and a pct_circ of 10 means its circ is 1000.
  const json view = docs.view({{"ABCUSDT", 2.2}, {"XYZUSDT", 9}}, now);
  ASSERT_EQ(view["coins"].size(), 2u);
  const json& a = view["coins"][0];
  EXPECT_EQ(a["coin"], "ABC");
  EXPECT_EQ(a["symbol"], "ABCUSDT");
  EXPECT_EQ(a["price"], 2.2);
  EXPECT_EQ(a["n_unlocks"], 24);
  EXPECT_EQ(a["n_upcoming"], 20);
  ASSERT_EQ(a["upcoming"].size(), 12u);
  EXPECT_EQ(a["upcoming"][0]["ts"], now + 86'400'000);
  EXPECT_EQ(a["upcoming"][11]["ts"], now + 12 * 86'400'000LL);
  EXPECT_EQ(a["upcoming"][0]["usd"], 22.0);
  EXPECT_TRUE(a["upcoming"][0]["pct_circ"].is_null()) << "circ 0";
  EXPECT_EQ(a["circ"], 0);
  const json& d = view["coins"][1];
  EXPECT_EQ(d["symbol"], "") << "no perpetual matches";
  EXPECT_EQ(d["price"], 2);
  EXPECT_EQ(d["upcoming"][0]["usd"], 200);
  EXPECT_EQ(d["upcoming"][0]["pct_circ"], 10);
  EXPECT_EQ(d["upcoming"][0]["allocs"], json::parse(R"([{"to":"Fund","cat":"noncirculating","tokens":60},{"to":"Team","cat":"insiders","tokens":40}])"));
  EXPECT_EQ(view["folder"], "");
}

// Waiting needs a nonzero hash that differs from read_hash: (0,0) and (0,7) are not waiting, (5,7)
// is, and (5,5) is read.
TEST(DocsView, WaitingWhileTheKeptTextIsUnread) {
  struct Case {
    uint64_t hash, read_hash;
    bool waiting;
  };
  for (const Case& c : std::vector<Case>{{0, 0, false}, {0, 7, false}, {5, 7, true}, {5, 5, false}}) {
    DocsState state;
    DocCoin abc = testing::coin("ABC");
    abc.hash = c.hash;
    abc.read_hash = c.read_hash;
    state.coins.emplace("ABC", abc);
    Docs docs(state, std::nullopt);
    EXPECT_EQ(docs.view({}, 0)["coins"][0]["waiting"], c.waiting) << c.hash << " " << c.read_hash;
  }
}

// Only "ABC.md" counts. ".pdf" is the wrong extension, ".md" has its dot at the start, and ".MD"
// fails the case-sensitive match. A missing folder or no folder gives 0.
TEST(DocsView, TheInboxCountsMarkdownFilesOnly) {
  fakes::TempDir dir("tw_docs_");
  for (const char* name : {"ABC.md", "DEF.pdf", ".md", "GHI.MD"}) testing::write_file(dir.path() / "inbox" / name, "x");
  EXPECT_EQ(inbox_count(dir.path()), 1u);
  EXPECT_EQ(inbox_count(dir.path() / "missing"), 0u);
  EXPECT_EQ(inbox_count(std::nullopt), 0u);
}

// ABC's schedule releases 100% at TGE, so its stale stored unlock is replaced by one at the TGE
// date. DEF has no schedule and keeps its stored list.
TEST(LoadState, WorksOutTheUnlocksOfScheduledCoinsAfreshAndKeepsTheRest) {
  base::VirtualClock clock(day_ms("2025-06-01"));
  TestHost host(clock);
  DocsState stored;
  DocCoin abc = testing::coin("ABC");
  abc.tge = "2025-07-01";
  abc.schedule = Schedule{true, "", std::nullopt, std::nullopt, {testing::group("Team", "insiders", 10)}, ""};
  abc.schedule->groups[0].at_tge_pct = 100;
  abc.unlocks = {unlock_at(1, 1)};  // from an older window
  DocCoin def = testing::coin("DEF");
  def.unlocks = {unlock_at(2, 2)};
  stored.coins.emplace("ABC", abc);
  stored.coins.emplace("DEF", def);
  ASSERT_TRUE(host.db().kv_set(kStateKey, state_text(stored)));

  const DocsState state = load_state(host);
  ASSERT_EQ(state.coins.at("ABC").unlocks.size(), 1u);
  EXPECT_EQ(state.coins.at("ABC").unlocks[0].ts, day_ms("2025-07-01"));
  EXPECT_EQ(state.coins.at("DEF").unlocks, def.unlocks);

  // "coins" is not an object, so the text cannot be read and the state loads empty.
  ASSERT_TRUE(host.db().kv_set(kStateKey, R"({"coins": 5})"));
  EXPECT_TRUE(load_state(host).coins.empty());
}

TEST(Docs, SaveStoresTheStateAndProgressIsAnnounced) {
  TestHost host;
  DocsState state;
  state.last_find = 3;
  state.coins.emplace("ABC", testing::coin("ABC"));
  Docs docs(state, std::nullopt);
  docs.save(host);
  auto stored = state_from_text(*host.db().kv_get(kStateKey));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->last_find, 3);
  EXPECT_EQ(stored->coins.size(), 1u);

  // announce defaults to true, so exactly one "unlock_docs" event with an empty object goes out.
  docs.set_progress(host, "find", 2, 9, "ABC", "");
  EXPECT_EQ(docs.progress(), (json{{"phase", "find"}, {"done", 2}, {"total", 9}, {"coin", "ABC"}, {"note", ""}}));
  ASSERT_EQ(host.emitted().size(), 1u);
  EXPECT_EQ(host.emitted()[0].event, "unlock_docs");
  EXPECT_EQ(host.emitted()[0].payload, json::object());
}

}  // namespace
}  // namespace tw::feeds::unlock_docs
