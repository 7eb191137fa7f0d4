/*
 * Tests the case store, including the near-duplicate window, drawing each case once, counts per
 * mode, and the reset and clear commands. They also cover the pack status (database and log sizes,
 * JSON key order) and pack starts through a trainer rig backed by a fake exchange. The pack-start
 * tests check that a case is reserved on start, marked used only when its session is decided, and
 * returned after a failed or cancelled load. The final tests cover the majors override setting,
 * the majors and small-coin lists, and symbol resolution.
 */
#include "bt/session/pack_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "bt/history/cancel.h"
#include "bt/session/coin_lists.h"
#include "bt/session/decisions.h"
#include "bt/session/trainer_test_support.h"
#include "bt/store/settings.h"

namespace tw::bt {
namespace {

using testing::drive;
using testing::kDay;
using testing::kMin;
using testing::settle;
using testing::TrainerRig;
using json = nlohmann::json;

// The listing time: it is the onboard_ms of the rig's coin and the start of the fake's minute and
// funding history.
constexpr int64_t kCaseListed = 1'599'999'960'000;

// One stored case at t. Starts 86,399,999 ms away on either side fall inside the exclusive one-day
// window, and starts exactly 86,400,000 ms away fall outside it. A different mode or symbol never
// matches.
TEST(CaseStore, NearDuplicatesAreTheSameModeAndSymbolWithinADay) {
  testing::TempDir dir;
  auto conn = testing::open_fresh(dir);
  const int64_t t = 1'700'000'000'000;
  ASSERT_TRUE(pack::insert_case(conn, "majors", "BTCUSDT", "binance", kCaseListed, t, 1));
  struct Case {
    std::string mode, symbol;
    int64_t start;
    bool near;
  };
  const std::vector<Case> cases = {{"majors", "BTCUSDT", t + 86'399'999, true},  {"majors", "BTCUSDT", t - 86'399'999, true},
                                   {"majors", "BTCUSDT", t + 86'400'000, false}, {"majors", "BTCUSDT", t - 86'400'000, false},
                                   {"shitcoins", "BTCUSDT", t, false},           {"majors", "ETHUSDT", t, false}};
  for (const auto& c : cases)
    EXPECT_EQ(*pack::near_duplicate(conn, c.mode, c.symbol, c.start), c.near) << c.mode << " " << c.start - t;
  EXPECT_TRUE(pack::near_duplicate(conn, "majors", "BTCUSDT", INT64_MAX));
  // A mode with no rows reports zero unused instead of null, because of the COALESCE.
  EXPECT_EQ(*pack::counts(conn, "shitcoins"), (pack::Counts{0, 0}));
}

// Three majors and one shitcoins case. Three takes yield three distinct symbols, because each take
// marks its row and removes it from the draw.
TEST(CaseStore, TakingDrawsEveryUnusedCaseOnce) {
  testing::TempDir dir;
  auto conn = testing::open_fresh(dir);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pack::insert_case(conn, "majors", "C" + std::to_string(i), "binance", 5, 100 + i, 7));
  ASSERT_TRUE(pack::insert_case(conn, "shitcoins", "S", "bitunix", 5, 100, 7));
  std::set<std::string> taken;
  for (int i = 0; i < 3; ++i) {
    auto got = pack::take_unused(conn, "majors", 50 + i);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->mode, "majors");
    taken.insert((*got)->symbol);
  }
  EXPECT_EQ(taken.size(), 3u);
  // Once all are taken, the result is a success holding no case.
  EXPECT_FALSE(*pack::take_unused(conn, "majors", 60));
  EXPECT_EQ(*pack::counts(conn, "majors"), (pack::Counts{3, 0}));
  // Taking majors cases leaves the shitcoins counts untouched.
  EXPECT_EQ(*pack::counts(conn, "shitcoins"), (pack::Counts{1, 1}));
  ASSERT_TRUE(pack::reset_used(conn));
  EXPECT_EQ(*pack::counts(conn, "majors"), (pack::Counts{3, 3}));
  ASSERT_TRUE(pack::clear(conn));
  EXPECT_EQ(*pack::counts(conn, "majors"), (pack::Counts{0, 0}));
}

// The log file may not exist yet, so the expected size treats a missing one as 0, as the status
// does.
TEST(CaseStore, StatusCountsTheDatabaseAndItsLog) {
  TrainerRig rig;
  rig.state->pack_progress->failures = 4;
  auto status = pack_status_now(*rig.state);
  ASSERT_TRUE(status) << status.error().message;
  const auto db_size = static_cast<int64_t>(std::filesystem::file_size(rig.state->db_path));
  auto wal = rig.state->db_path;
  wal += "-wal";
  const auto wal_size = std::filesystem::exists(wal) ? static_cast<int64_t>(std::filesystem::file_size(wal)) : 0;
  EXPECT_EQ(status->db_bytes, db_size + wal_size);
  const auto ordered = to_json(*status);
  std::vector<std::string> keys;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"progress", "majors", "shitcoins", "offline", "db_bytes"}));
  // Every field keeps its default except failures, which was set to 4 before the call.
  EXPECT_EQ(ordered["progress"].dump(),
            R"({"running":false,"majors":{"target":0,"downloaded":0,"end":null},"shitcoins":{"target":0,"downloaded":0,"end":null},"failures":4,"last_error":null})");
  EXPECT_EQ(ordered["majors"].dump(), R"({"total":0,"unused":0})");

  // Without a log file only the database counts; a path that cannot be read counts nothing.
  testing::TempDir other;
  const auto plain = other.file("plain.sqlite");
  { std::ofstream(plain) << std::string(1234, 'x'); }
  rig.state->db_path = plain;
  // Only the database file exists, so the total is its 1234 bytes.
  EXPECT_EQ(pack_status_now(*rig.state)->db_bytes, 1234);
  { std::ofstream(other.file("plain.sqlite-wal")) << std::string(66, 'y'); }
  // 1234 + 66 = 1300 once the "-wal" file appears.
  EXPECT_EQ(pack_status_now(*rig.state)->db_bytes, 1300);
  rig.state->db_path = other.file("missing.sqlite");
  // Neither file exists, so both count as zero.
  EXPECT_EQ(pack_status_now(*rig.state)->db_bytes, 0);
}

// A trainer whose pack holds BTCUSDT cases that replay from the fake's history.
struct PackRig : TrainerRig {
  // Read at construction, and then used as the end of the fake history and as the creation time of
  // the cases.
  int64_t now = clock.now_ms();
  PackRig() : TrainerRig({{"BTCUSDT", "BTC", kCaseListed}}) {
    binance_fake.set_minutes("fapi", "BTCUSDT", kCaseListed, now);
    binance_fake.set_funding("BTCUSDT", kCaseListed, now);
  }
  void add_case(const std::string& mode, int64_t start) {
    std::lock_guard lock(state->db->mutex);
    ASSERT_TRUE(pack::insert_case(state->db->conn, mode, "BTCUSDT", "binance", kCaseListed, start, now));
  }
  pack::Counts counts(const std::string& mode) {
    std::lock_guard lock(state->db->mutex);
    return *pack::counts(state->db->conn, mode);
  }
  Result<SessionInfo> start(const std::string& mode) {
    // Starts with h1 candles, 5 history bars, not blind, and a fixed seed; drive runs the task to
    // completion on the rig's clock.
    return drive(clock, start_pack_case_inner(state, {mode, model::Tf::h1, 5, false}, Rng(3)));
  }
};

TEST(PackCaseStart, UsesACaseOnceUntilTheFlagsAreReset) {
  PackRig rig;
  // Midnight twenty days back, leaving more than the default 14-day horizon before now.
  const int64_t start = rig.now / kDay * kDay - 20 * kDay;
  rig.add_case("majors", start);
  EXPECT_EQ(rig.start("shitcoins").error().message,
            "No unused shitcoins cases in the pack: download more, or reset the used flags");
  auto first = rig.start("majors");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(session(*rig.state, first->id)->start_ms, start);
  EXPECT_EQ(session(*rig.state, first->id)->mode, "majors");
  // The session's case is reserved, so it is no longer counted as unused.
  EXPECT_EQ(rig.counts("majors"), (pack::Counts{1, 0}));
  EXPECT_EQ(rig.start("majors").error().message,
            "No unused majors cases in the pack: download more, or reset the used flags");
  // The reset also clears the reservation of the live session, so the same case can start again.
  ASSERT_TRUE(pack_reset_used(*rig.state));
  EXPECT_TRUE(rig.start("majors"));
}

// A case counts as used only once its session is decided: a session left undecided holds it out
// of the draw for this run, and the next run draws it again.
TEST(PackCaseStart, TheCaseIsUsedWhenItsSessionIsDecided) {
  PackRig rig;
  const int64_t start = rig.now / kDay * kDay - 20 * kDay;
  rig.add_case("majors", start);
  rig.add_case("majors", start - 5 * kDay);
  // Only decided cases have a positive used_ms; reserved ones hold a negative value.
  auto used_count = [&] { return rig.count("SELECT COUNT(*) FROM cases WHERE used_ms > 0"); };
  auto decided = rig.start("majors");
  auto left = rig.start("majors");
  ASSERT_TRUE(decided && left);
  EXPECT_EQ(rig.counts("majors"), (pack::Counts{2, 0}));
  EXPECT_EQ(used_count(), 0);
  // Deciding the first session turns its reservation into a positive used time.
  auto passed = drive(rig.clock, no_trade_inner(rig.state, decided->id, model::Tf::h1));
  ASSERT_TRUE(passed) << passed.error().message;
  EXPECT_EQ(used_count(), 1);
  {
    std::lock_guard lock(rig.state->db->mutex);
    // Stands in for the start of the next run: the undecided case becomes unused again, and the
    // decided one stays used.
    ASSERT_TRUE(pack::release_reservations(rig.state->db->conn));
  }
  EXPECT_EQ(rig.counts("majors"), (pack::Counts{2, 1}));
  EXPECT_EQ(used_count(), 1);
}

TEST(PackCaseStart, AFailedOrCancelledStartKeepsTheCase) {
  PackRig rig;
  const int64_t start = rig.now / kDay * kDay - 20 * kDay;
  rig.add_case("majors", start);
  // The history load fails.
  rig.binance_fake.server().route("GET", "/fapi/v1/klines",
                                  fakes::HttpReply::json(R"({"code":-1100,"msg":"Illegal characters found."})", 400));
  // The klines request returns an error, so the load fails; the put back is awaited, and the
  // counts show the case unused immediately.
  EXPECT_FALSE(rig.start("majors"));
  EXPECT_EQ(rig.counts("majors"), (pack::Counts{1, 1}));

  // The load hangs until the shared cancel signal fires.
  PackRig slow;
  slow.add_case("majors", start);
  // The delay keeps the load in flight long enough for the cancel to arrive during it.
  slow.binance_fake.set_kline_delay(std::chrono::milliseconds(200));
  testing::Running<Result<SessionInfo>> running(cancellable(
      *slow.state->runtime, slow.state->load_cancel,
      start_pack_case_inner(slow.state, {"majors", model::Tf::h1, 5, false}, Rng(3))));
  // Waits until the case is reserved, so the cancel lands after the reservation.
  ASSERT_TRUE(settle(slow.clock, [&] { return slow.counts("majors").unused == 0; }));
  fire(slow.state->load_cancel);
  ASSERT_TRUE(settle(slow.clock, [&] { return running.done(); }));
  EXPECT_EQ(running.value().error().message, "Cancelled");
  // The destructor spawns the put back, so the test waits for it rather than checking once.
  EXPECT_TRUE(settle(slow.clock, [&] { return slow.counts("majors").unused == 1; }));
  // The cancelled start leaves no session.
  EXPECT_EQ(slow.sessions(), 0u);
}

TEST(CoinLists, TheOverrideIsStoredAsSentOrRemoved) {
  TrainerRig rig;
  auto stored = [&]() -> std::optional<json> {
    std::lock_guard lock(rig.state->db->mutex);
    return *db::get_setting(rig.state->db->conn, "majors_override");
  };
  // The list is stored as sent, an empty list is stored as [], and nullopt removes the row so that
  // stored() finds nothing.
  ASSERT_TRUE(set_majors_override(*rig.state, std::vector<std::string>{"SOL", "AVAX"}));
  EXPECT_EQ(stored()->dump(), R"(["SOL","AVAX"])");
  ASSERT_TRUE(set_majors_override(*rig.state, std::vector<std::string>{}));
  EXPECT_EQ(stored()->dump(), "[]");
  ASSERT_TRUE(set_majors_override(*rig.state, std::nullopt));
  EXPECT_FALSE(stored());
  ASSERT_TRUE(set_majors_override(*rig.state, std::nullopt));  // removing a missing row is no error
}

TEST(CoinLists, MajorsSmallCoinsAndResolving) {
  TrainerRig rig({{"BTCUSDT", "BTC", kCaseListed}, {"PEPEUSDT", "PEPE", kCaseListed + kDay}});
  rig.cg_fake.server().route("GET", "/api/v3/coins/markets",
                             fakes::HttpReply::json(R"([{"id":"bitcoin","symbol":"btc","name":"Bitcoin","current_price":60000}])"));
  rig.bitunix_fake.add_pair("ONLYUSDT", "ONLY", "OPEN", "\"1700000000000\"");
  // The majors reply combines the name from the market list with the symbol, ticker and listing
  // time of the exchange's coin.
  auto majors = drive(rig.clock, get_majors(rig.state));
  ASSERT_TRUE(majors) << majors.error().message;
  EXPECT_EQ(json(to_json(*majors)).dump(),
            R"({"majors":[{"name":"Bitcoin","onboard_ms":1599999960000,"symbol":"BTCUSDT","ticker":"BTC"}],"note":null})");

  auto coins = drive(rig.clock, list_small_coins(rig.state));
  ASSERT_TRUE(coins) << coins.error().message;
  // Two small coins: the coin listed only on the second exchange comes first, and the binance coin
  // second.
  ASSERT_EQ(coins->size(), 2u) << coins->dump();
  EXPECT_EQ((*coins)[0], (json{{"ticker", "ONLY"}, {"symbol", "ONLYUSDT"}, {"source", "bitunix"}, {"onboard_ms", 1700000000000}}));
  EXPECT_EQ((*coins)[1]["source"], "binance");

  // Surrounding spaces and lower case still resolve the symbol, and an unknown name gives JSON
  // null.
  EXPECT_EQ(*drive(rig.clock, resolve_symbol(rig.state, " pepe ")),
            (json{{"symbol", "PEPEUSDT"}, {"base", "PEPE"}, {"onboard_ms", kCaseListed + kDay}}));
  EXPECT_EQ(*drive(rig.clock, resolve_symbol(rig.state, "NOPE")), json(nullptr));
}

}  // namespace
}  // namespace tw::bt
