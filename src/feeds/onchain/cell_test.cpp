/*
 * Tests for the settings commands and the cell, each on a fresh Rig: a test host with its own
 * database, cells without background tasks, and a cell that starts no tasks and carries a
 * two-address eth list. Tests call the commands as the dispatcher would. They check the answer,
 * the row stored under kCfgKey, the running settings and their generation counter.
 */
#include "feeds/onchain/cell.h"

#include "feeds/feeds.h"
#include "feeds/test_support.h"
#include "json/json.h"
#include "store/db.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <thread>

namespace tw::feeds::onchain {
namespace {

using feeds::testing::Logs;
using feeds::testing::TestHost;
using nlohmann::json;

struct Rig {
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>();
  Cells cells{feeds::testing::without_tasks()};
  // The eth list has two entries and sol none, so builtin_labels should read eth 2 and sol 0.
  OnchainCell cell{{.start_tasks = false, .builtin_list = R"({"eth":{"0xa":"Binance 1","0xb":"OKX 2"},"sol":{}})"}};

  json get() { return onchain_cfg_get(cells, cell, host); }
  Result<json> set(const json& cfg) { return onchain_cfg_set(cells, cell, host, cfg); }
  std::optional<std::string> stored() { return host->db().kv_get(kCfgKey); }
};

TEST(OnchainCommands, AFreshFolderAnswersTheDefaults) {
  Rig r;
  const json got = r.get();
  json want = cfg_json_masked(OnchainCfg{});
  want["status"] = json::object();
  want["builtin_labels"] = {{"eth", 2}, {"sol", 0}};
  want["watched"] = json::object();
  EXPECT_EQ(got, want);
  r.cell.if_created()->set_status("map", true, "12 tokens");
  EXPECT_EQ(r.get()["status"], json({{"map", {{"note", "12 tokens"}, {"ok", true}}}}));
  TokenMap tokens;
  tokens["eth"]["0xa"] = Token{};
  tokens["eth"]["0xb"] = Token{};
  tokens["bsc"];
  r.cell.if_created()->set_tokens(tokens);
  EXPECT_EQ(r.get()["watched"], json({{"eth", 2}})) << "a chain without tokens is left out";
}

TEST(OnchainCommands, AnUnreadableSetChangesNothing) {
  Rig r;
  ASSERT_TRUE(r.set({{"min_usd", 50'000}}));
  const auto before = r.stored();
  const uint64_t gen = r.cell.if_created()->cfg_gen();
  // A string where min_usd needs a number is refused. The stored text, the running value and the
  // generation must all stay as the last good set left them.
  auto refused = r.set({{"min_usd", "100"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid onchain settings: `min_usd`: invalid type: string \"100\", expected f64");
  EXPECT_EQ(r.stored(), before);
  EXPECT_EQ(r.cell.if_created()->cfg().min_usd, 50'000);
  EXPECT_EQ(r.cell.if_created()->cfg_gen(), gen);
}

TEST(OnchainCommands, ASetIsNormalisedStoredAppliedAndAnEmptyOneResets) {
  Rig r;
  // "bad" is too short to be an address and is dropped. The other address is lowercased and its
  // label trimmed, and the key text loses its surrounding blanks.
  auto got = r.set({{"labels", {{"0xAB00000000000000000000000000000000000001", " Desk "}, {"bad", "x"}}},
                    {"alchemy_key", "  al-key  "},
                    {"chains", {{"sol", false}}}});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["labels"], json({{"0xab00000000000000000000000000000000000001", "Desk"}}));
  EXPECT_EQ((*got)["alchemy_key"], std::string(kKeyMask));
  const auto state = r.cell.if_created();
  EXPECT_EQ(state->cfg().alchemy_key, "al-key");
  EXPECT_EQ(state->cfg_gen(), 1u);
  EXPECT_EQ(parse_cfg(*r.stored()).value(), state->cfg());

  // An empty object is read as all defaults, so it resets the settings and still counts as a
  // change (generation 2).
  ASSERT_TRUE(r.set(json::object()));
  EXPECT_EQ(state->cfg(), OnchainCfg{});
  EXPECT_EQ(parse_cfg(*r.stored()).value(), OnchainCfg{});
  EXPECT_EQ(state->cfg_gen(), 2u);
}

TEST(OnchainCommands, ASetThatCannotBeStoredSaysSoAndStillApplies) {
  Rig r;
  ASSERT_TRUE(r.set({{"min_usd", 50'000}}));
  EXPECT_FALSE(r.get().contains("not_stored"));
  // A fresh store rebuilds its big-trade index on a connection of its own when it opens, and the
  // trade writer starts only once that is done: a stored flush means no other connection writes.
  ASSERT_TRUE(feeds::testing::eventually([&] { return r.host->db().flush().has_value(); }));
  // A second connection with a ten-second busy timeout adds a trigger that aborts every insert
  // into kv, so the next kv_set fails with "disk full".
  SQLite::Database raw(r.host->db_path().string(), SQLite::OPEN_READWRITE, 10'000);
  raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON kv BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto got = r.set({{"min_usd", 70'000}});
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_TRUE(got->contains("not_stored"));
  EXPECT_NE((*got)["not_stored"].get<std::string>().find("disk full"), std::string::npos) << (*got)["not_stored"];
  EXPECT_EQ((*got)["min_usd"], 70'000) << "applied to the running watcher";
  EXPECT_EQ(parse_cfg(*r.stored()).value().min_usd, 50'000) << "the stored settings are the last ones saved";
}

TEST(OnchainCommands, TheMaskSentBackKeepsTheKeyAndAnEmptyTextClearsIt) {
  Rig r;
  ASSERT_TRUE(r.set({{"helius_key", "hel-1"}, {"alchemy_key", "al-1"}}));
  auto shown = r.get();
  EXPECT_EQ(shown["helius_key"], std::string(kKeyMask));
  EXPECT_EQ(shown.dump().find("hel-1"), std::string::npos);
  shown.erase("status");
  shown.erase("builtin_labels");
  shown.erase("watched");
  // Sends back what get showed. The helius mask must keep the stored key, while an empty alchemy
  // text clears that key.
  shown["alchemy_key"] = "";
  ASSERT_TRUE(r.set(shown));
  EXPECT_EQ(r.cell.if_created()->cfg().helius_key, "hel-1");
  EXPECT_EQ(r.cell.if_created()->cfg().alchemy_key, "");
  EXPECT_EQ(r.get()["alchemy_key"], "");

  // Before the watcher runs, the mask keeps the stored key.
  Rig next;
  (void)next.host->db().kv_set(kCfgKey, *r.stored());
  ASSERT_TRUE(next.set({{"helius_key", std::string(kKeyMask)}}));
  EXPECT_EQ(next.cell.if_created()->cfg().helius_key, "hel-1");
}

TEST(OnchainCommands, UnreadableStoredSettingsGiveTheDefaults) {
  // Null for a flag, a second value after the object, and text that is not JSON are each
  // unreadable and give the defaults. The unknown key below is ignored instead.
  for (const char* stored : {R"({"eth": null, "min_usd": 1})", R"({"min_usd": 1} {})", "not json"}) {
    Rig r;
    (void)r.host->db().kv_set(kCfgKey, stored);
    EXPECT_EQ(r.cell.get(r.cells, r.host)->cfg(), OnchainCfg{}) << stored;
  }
  Rig r;
  (void)r.host->db().kv_set(kCfgKey, R"({"min_usd": 1, "unknown": 2})");
  EXPECT_EQ(r.cell.get(r.cells, r.host)->cfg().min_usd, 1);
}

TEST(OnchainCell, TwoFirstCallersStartTheWatcherOnce) {
  Logs::get().clear();
  Rig r;
  std::shared_ptr<Onchain> seen;
  // Races a second thread against the main one for the first get. Both must see the same state,
  // and the start must be logged once.
  std::thread history([&] { seen = r.cell.get(r.cells, r.host); });
  const json got = r.get();
  history.join();
  EXPECT_EQ(seen, r.cell.if_created());
  EXPECT_NE(seen, nullptr);
  EXPECT_EQ(got["min_usd"], 100'000);
  EXPECT_NE(r.cells.market_if_created(), nullptr) << "the market feed is taken first";
  EXPECT_EQ(Logs::get().matching("INFO tarnwick::feeds overview onchain: started").size(), 1u);
}

}  // namespace
}  // namespace tw::feeds::onchain
