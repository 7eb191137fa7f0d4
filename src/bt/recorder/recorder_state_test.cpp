/*
 * Exercises the recorder lock against stored rows of many shapes, two connections racing for a
 * stale lock, strict settings parsing and bounds, and the status built from the lock and
 * last-cycle rows.
 */
#include "bt/recorder/recorder_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bt/store/settings.h"
#include "bt/store/test_support.h"
#include "json/json.h"

namespace tw::bt::recorder {
namespace {

using json = nlohmann::json;
using testing::open_fresh;
using testing::TempDir;

constexpr int64_t kNow = 1'700'000'000'000;

TEST(TrainerRecorderLock, WhoMayTakeIt) {
  struct Case {
    const char* name;
    std::optional<json> row;  // nullopt: no row
    bool taken;
  };
  // Each case is judged for owner app-1 at interval 5, a threshold of 1,200,000 ms. A non-object
  // row and an unreadable heartbeat both leave heartbeat 0 and are stale. A row with no owner but
  // a fresh heartbeat blocks, because its empty owner differs from app-1. INT64_MAX lies more than
  // the threshold ahead, so it is no holder.
  const Case cases[] = {
      {"no row", std::nullopt, true},
      {"own lock", json{{"owner", "app-1"}, {"heartbeat_ms", kNow}}, true},
      {"another, 1,199,999 ms old", json{{"owner", "app-2"}, {"heartbeat_ms", kNow - 1'199'999}}, false},
      {"another, 1,200,000 ms old", json{{"owner", "app-2"}, {"heartbeat_ms", kNow - 1'200'000}}, true},
      {"not an object", json("locked"), true},
      {"no owner", json{{"heartbeat_ms", kNow}}, false},
      {"heartbeat not an integer", json{{"owner", "app-2"}, {"heartbeat_ms", 1.7e12}}, true},
      {"slightly ahead", json{{"owner", "app-2"}, {"heartbeat_ms", kNow + 60'000}}, false},
      {"absurdly ahead", json{{"owner", "app-2"}, {"heartbeat_ms", INT64_MAX}}, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto conn = open_fresh(dir);
    if (c.row) {
      ASSERT_TRUE(db::set_setting(conn, "recorder_lock", *c.row));
    }
    EXPECT_EQ(try_acquire(conn, "app-1", 5, kNow), c.taken) << c.name;
    // A taken lock is rewritten with app-1 and now; a refused one stays exactly as stored.
    const auto row = *db::get_setting(conn, "recorder_lock");
    if (c.taken) EXPECT_EQ(*row, (json{{"owner", "app-1"}, {"heartbeat_ms", kNow}})) << c.name;
    else EXPECT_EQ(*row, *c.row) << c.name;
  }
  // An interval of 0 still gives a threshold of five minutes; a huge one saturates.
  EXPECT_EQ(lock_threshold_ms(0), 300'000);
  EXPECT_EQ(lock_threshold_ms(1ull << 62), INT64_MAX);
}

TEST(TrainerRecorderLock, ReleaseOnlyByTheOwner) {
  TempDir dir;
  auto conn = open_fresh(dir);
  // heartbeat() creates the row, since it writes without checking an owner.
  heartbeat(conn, "app-1", kNow);
  release(conn, "app-2");
  EXPECT_TRUE(*db::get_setting(conn, "recorder_lock"));
  EXPECT_TRUE(load_status(conn, kNow).running);
  release(conn, "app-1");
  EXPECT_FALSE(*db::get_setting(conn, "recorder_lock"));
  EXPECT_FALSE(load_status(conn, kNow).running);
}

TEST(TrainerRecorderLock, TwoConnectionsNeverBothHoldIt) {
  TempDir dir;
  {
    auto conn = open_fresh(dir);
    ASSERT_TRUE(db::set_setting(conn, "recorder_lock", json{{"owner", "old"}, {"heartbeat_ms", 0}}));
  }
  for (int round = 0; round < 20; ++round) {
    auto a = open_fresh(dir);
    auto b = open_fresh(dir);
    {
      // Rewritten each round because the previous winner left its own fresh lock.
      ASSERT_TRUE(db::set_setting(a, "recorder_lock", json{{"owner", "old"}, {"heartbeat_ms", 0}}));
    }
    std::atomic<int> go{0};
    bool got_a = false, got_b = false;
    std::thread ta([&] {
      ++go;
      // Spin until both threads have started so that the two try_acquire calls overlap.
      while (go < 2) {}
      got_a = try_acquire(a, "app-a", 5, kNow);
    });
    std::thread tb([&] {
      ++go;
      while (go < 2) {}
      got_b = try_acquire(b, "app-b", 5, kNow);
    });
    ta.join();
    tb.join();
    EXPECT_FALSE(got_a && got_b) << round;
    // The BEGIN IMMEDIATE transaction makes exactly one of the two take the stale lock.
    EXPECT_TRUE(got_a || got_b) << round;
  }
}

TEST(TrainerRecorderSettings, StrictReadingAndBounds) {
  EXPECT_EQ(read_cfg_text("{}"), RecCfg{});
  EXPECT_EQ(read_cfg_text(R"({"enabled":true,"interval_min":10,"extra":[1]})"),
            (RecCfg{.enabled = true, .interval_min = 10}));
  // A float for an integer, a number for a bool, a negative unsigned, a retention one past 32
  // bits, a repeated key, an array and non-JSON text are all refused.
  for (const char* bad : {R"({"interval_min":5.0})", R"({"enabled":1})", R"({"max_coins":-1})",
                          R"({"retention_days":4294967296})", R"({"enabled":true,"enabled":false})", "[]", "nope"})
    EXPECT_EQ(read_cfg_text(bad), std::nullopt) << bad;
  EXPECT_EQ(read_cfg_text(R"({"retention_days":4294967295})")->retention_days, 4294967295u);

  // Every field is out of range: each is clamped, and concurrency becomes 8.
  const RecCfg wild{.interval_min = 0, .min_volume = -3, .max_coins = 0, .concurrency = 1ull << 61, .retention_days = 9999};
  EXPECT_EQ(wild.bounded(), (RecCfg{.interval_min = 1, .min_volume = 0, .max_coins = 1, .concurrency = 8, .retention_days = 3650}));
  EXPECT_EQ((RecCfg{.interval_min = 500, .min_volume = std::nan(""), .max_coins = 900}).bounded(),
            (RecCfg{.interval_min = 120, .min_volume = 0, .max_coins = 600}));

  TempDir dir;
  auto conn = open_fresh(dir);
  EXPECT_EQ(load_cfg(conn), RecCfg{});
  ASSERT_TRUE((RecCfg{.enabled = true, .retention_days = 0}).save(conn));
  EXPECT_EQ(load_cfg(conn), (RecCfg{.enabled = true, .retention_days = 0}));
  // The duplicate key is written straight into the text; strict parsing refuses it, so load_cfg
  // falls back to the defaults.
  conn.raw().exec(R"(UPDATE settings SET value='{"enabled":true,"enabled":true}' WHERE key='recorder')");
  EXPECT_EQ(load_cfg(conn), RecCfg{});
}

TEST(TrainerRecorderSettings, LastCycleAndStatus) {
  TempDir dir;
  auto conn = open_fresh(dir);
  EXPECT_EQ(to_json(load_status(conn, kNow)).dump(),
            R"({"last_cycle":null,"last_error":null,"owner":null,"progress":null,"running":false})");
  ASSERT_TRUE(save_last(conn, CycleReport{1, 2, 3, 2, 1}));
  // 2,000,000 ms is past the 1,200,000 ms threshold of the default interval.
  ASSERT_TRUE(db::set_setting(conn, "recorder_lock", json{{"owner", "app-9"}, {"heartbeat_ms", kNow - 2'000'000}}));
  const RecStatus s = load_status(conn, kNow);
  EXPECT_FALSE(s.running);  // stale, but its owner is still shown
  EXPECT_EQ(s.owner, "app-9");
  ASSERT_TRUE(s.last_cycle);
  EXPECT_EQ(s.last_cycle->written, 2u);
  ASSERT_TRUE(save_last(conn, Error("no coins")));
  EXPECT_EQ(load_status(conn, kNow).last_error, "no coins");
  // The error outcome stored a null cycle, so the earlier report is gone.
  EXPECT_FALSE(load_status(conn, kNow).last_cycle);
  EXPECT_EQ(read_report(json::array({1, 2, 3, 4, 5}))->failed, 5u);
  EXPECT_FALSE(read_report(json{{"started_ms", 1}}));
  ASSERT_TRUE(db::set_setting(conn, "recorder_last", json("garbage")));
  EXPECT_FALSE(load_status(conn, kNow).last_error);
}

}  // namespace
}  // namespace tw::bt::recorder
