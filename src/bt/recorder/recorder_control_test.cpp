/*
 * Tests the recorder commands on a trainer rig: defaults with nothing saved, this process's lock
 * versus another copy's, clamping of saved settings, one loop per slot, and starting at launch.
 * Bodies stands in for the real loop with counters shared by every copy of its bodies, so a test
 * can see how many loops started and how many still run. slot() and saved() read the recorder slot
 * and the stored setting under their locks. settle is used to wait until a condition holds on the
 * rig's clock.
 */
#include "bt/recorder/recorder_control.h"

#include <gtest/gtest.h>

#include "bt/session/trainer_test_support.h"
#include "bt/store/settings.h"
#include "json/json.h"
#include "net/sleep.h"

namespace tw::bt {
namespace {

using json = nlohmann::json;
using testing::settle;

// Loops that only count their starts and end when told to, or at once.
struct Bodies {
  // Shared pointers let every copied body lambda bump the same counters.
  std::shared_ptr<std::atomic<int>> starts = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);

  // Counts a start and keeps running counted until the stop flag is seen, checking once per 1000
  // ms of the env's clock.
  RecorderBody until_stopped() const {
    return [starts = starts, running = running](recorder::RunEnv env) -> net::Task<void> {
      ++*starts;
      ++*running;
      while (!env.stop->load()) co_await net::sleep_for(*env.clock, 1000);
      --*running;
    };
  }
  // Ends at once, so the task's guard empties the slot right after the start.
  RecorderBody ends_at_once() const {
    return [starts = starts](recorder::RunEnv) -> net::Task<void> {
      ++*starts;
      co_return;
    };
  }
};

// An empty optional means no loop of this process occupies the slot.
std::optional<std::shared_ptr<std::atomic<bool>>> slot(AppState& st) {
  std::lock_guard lock(st.recorder_mutex);
  return st.recorder;
}

// Assumes the setting exists and is readable; both dereferences would fail otherwise.
json saved(testing::TrainerRig& rig) {
  std::lock_guard lock(rig.state->db->mutex);
  return **db::get_setting(rig.state->db->conn, "recorder");
}

// A fresh rig has no saved setting, no lock and no snapshots, so every section shows its defaults.
TEST(TrainerRecorderControl, NoSettingAnswersTheDefaults) {
  testing::TrainerRig rig;
  auto info = bt_recorder_get(*rig.state);
  ASSERT_TRUE(info) << info.error().message;
  const json j = to_json(*info);
  EXPECT_EQ(j.at("cfg"), (json{{"enabled", false}, {"interval_min", 5}, {"min_volume", 5000000.0}, {"max_coins", 150},
                               {"concurrency", 8}, {"retention_days", 90}}));
  EXPECT_EQ(j.at("status"), (json{{"running", false}, {"owner", nullptr}, {"last_cycle", nullptr}, {"last_error", nullptr},
                                  {"progress", nullptr}, {"here", false}}));
  EXPECT_EQ(j.at("stats"), (json{{"snapshots", 0}, {"coins", 0}, {"first_ts", nullptr}, {"last_ts", nullptr}}));
}

TEST(TrainerRecorderControl, TellsALockOfThisProcessFromOneOfAnotherCopy) {
  struct Case {
    std::string owner;
    bool running;
    bool here;
  };
  // The own owner text is running and here. "app-1" is a fresh lock of another owner: running, but
  // not here.
  const Case cases[] = {{recorder_owner(), true, true}, {"app-1", true, false}};
  for (const auto& c : cases) {
    testing::TrainerRig rig;
    {
      std::lock_guard lock(rig.state->db->mutex);
      ASSERT_TRUE(recorder::try_acquire(rig.state->db->conn, c.owner, 5, rig.clock.now_ms()));
    }
    auto info = bt_recorder_get(*rig.state);
    ASSERT_TRUE(info) << info.error().message;
    const json status = json(to_json(*info)).at("status");
    EXPECT_EQ(status.at("running"), c.running) << c.owner;
    EXPECT_EQ(status.at("here"), c.here) << c.owner;
  }
  // A lock of this process's id whose heartbeat went stale is not running here either.
  testing::TrainerRig rig;
  {
    std::lock_guard lock(rig.state->db->mutex);
    // The heartbeat is set a day back, far older than any lock interval here, so the lock reads as
    // stale.
    ASSERT_TRUE(recorder::try_acquire(rig.state->db->conn, recorder_owner(), 5, rig.clock.now_ms() - 86'400'000));
  }
  auto info = bt_recorder_get(*rig.state);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->status.running);
  EXPECT_FALSE(info->here);
}

TEST(TrainerRecorderControl, SavesWithinTheBounds) {
  struct Case {
    json sent;
    json stored;
  };
  // Out-of-range values are clamped and missing keys take defaults. Case one: interval 0→1,
  // max_coins 1000→600, retention 5000→3650, concurrency 2→8. Case two: min_volume -5→0, interval
  // 500→120, max_coins 0→1.
  const Case cases[] = {
      {{{"interval_min", 0}, {"max_coins", 1000}, {"concurrency", 2}, {"retention_days", 5000}},
       {{"enabled", false}, {"interval_min", 1}, {"min_volume", 5000000.0}, {"max_coins", 600}, {"concurrency", 8},
        {"retention_days", 3650}}},
      {{{"min_volume", -5}, {"interval_min", 500}, {"max_coins", 0}},
       {{"enabled", false}, {"interval_min", 120}, {"min_volume", 0.0}, {"max_coins", 1}, {"concurrency", 8},
        {"retention_days", 90}}},
  };
  for (const auto& c : cases) {
    testing::TrainerRig rig;
    auto info = bt_recorder_set(rig.state, c.sent);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(saved(rig), c.stored) << c.sent.dump();
    EXPECT_EQ(json(to_json(*info)).at("cfg"), c.stored) << c.sent.dump();
  }
  testing::TrainerRig rig;
  // 5.0 is refused because interval_min must be an integer, not a number that merely rounds to
  // one.
  auto refused = bt_recorder_set(rig.state, {{"interval_min", 5.0}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("invalid recorder settings"), std::string::npos);
}

TEST(TrainerRecorderControl, ASettingWrittenByOtherMeansIsShownInRange) {
  testing::TrainerRig rig;
  {
    std::lock_guard lock(rig.state->db->mutex);
    // Bypasses the command's bounds: interval 0 and concurrency 2^61 must read back as 1 and 8.
    ASSERT_TRUE(db::set_setting(rig.state->db->conn, "recorder", {{"enabled", true}, {"interval_min", 0}, {"concurrency", 1ull << 61}}));
  }
  auto info = bt_recorder_get(*rig.state);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->cfg.interval_min, 1u);
  EXPECT_EQ(info->cfg.concurrency, 8u);
}

TEST(TrainerRecorderControl, EnableTwiceRunsOneLoopAndDisableStopsIt) {
  testing::TrainerRig rig;
  Bodies bodies;
  ASSERT_TRUE(bt_recorder_set(rig.state, {{"enabled", true}}, bodies.until_stopped()));
  ASSERT_TRUE(bt_recorder_set(rig.state, {{"enabled", true}}, bodies.until_stopped()));
  // The second enable found the slot filled, so starts stays at 1 once the loop is running.
  ASSERT_TRUE(settle(rig.clock, [&] { return bodies.running->load() == 1; }));
  const auto first = slot(*rig.state);
  ASSERT_TRUE(first);
  EXPECT_EQ(bodies.starts->load(), 1);

  // Disabling and enabling again stops the old loop and starts a new one with a new flag.
  ASSERT_TRUE(bt_recorder_set(rig.state, {{"enabled", false}}, bodies.until_stopped()));
  // Disabling sets the old flag and empties the slot right away, before the old loop has ended.
  EXPECT_TRUE((*first)->load());
  EXPECT_FALSE(slot(*rig.state));
  ASSERT_TRUE(bt_recorder_set(rig.state, {{"enabled", true}}, bodies.until_stopped()));
  ASSERT_TRUE(settle(rig.clock, [&] { return bodies.starts->load() == 2 && bodies.running->load() == 1; }));
  const auto second = slot(*rig.state);
  ASSERT_TRUE(second);
  // A new flag identity tells the new loop apart from the old one.
  EXPECT_NE(*second, *first);
  EXPECT_FALSE((*second)->load());

  ASSERT_TRUE(bt_recorder_set(rig.state, {{"enabled", false}}, bodies.until_stopped()));
  ASSERT_TRUE(settle(rig.clock, [&] { return bodies.running->load() == 0; }));
}

TEST(TrainerRecorderControl, ALoopThatEndsByItselfFreesTheSlot) {
  testing::TrainerRig rig;
  Bodies bodies;
  ASSERT_TRUE(bt_recorder_set(rig.state, {{"enabled", true}}, bodies.ends_at_once()));
  // The slot empties by itself once the body returns, so a later enable may start again.
  ASSERT_TRUE(settle(rig.clock, [&] { return bodies.starts->load() == 1 && !slot(*rig.state); }));
  ASSERT_TRUE(bt_recorder_set(rig.state, {{"enabled", true}}, bodies.ends_at_once()));
  ASSERT_TRUE(settle(rig.clock, [&] { return bodies.starts->load() == 2; }));
}

TEST(TrainerRecorderControl, LaunchStartsOnlyAnEnabledRecorder) {
  // The third setting has an invalid interval, so the whole record reads as the defaults, where
  // enabled is false.
  for (const json& setting : {json{{"enabled", true}}, json{{"enabled", false}}, json{{"enabled", true}, {"interval_min", -1}}}) {
    testing::TrainerRig rig;
    Bodies bodies;
    {
      std::lock_guard lock(rig.state->db->mutex);
      ASSERT_TRUE(db::set_setting(rig.state->db->conn, "recorder", setting));
    }
    start_saved_recorder(rig.state, bodies.until_stopped());
    // Only the first setting is enabled, since the third one's invalid interval turns it into the
    // defaults.
    const bool enabled = setting == json{{"enabled", true}};
    if (enabled) {
      ASSERT_TRUE(settle(rig.clock, [&] { return bodies.running->load() == 1; })) << setting.dump();
    }
    EXPECT_EQ(slot(*rig.state).has_value(), enabled) << setting.dump();
    // Stops any loop so it ends before the rig is destroyed.
    if (auto flag = slot(*rig.state)) (*flag)->store(true);
    ASSERT_TRUE(settle(rig.clock, [&] { return bodies.running->load() == 0; }));
  }
}

}  // namespace
}  // namespace tw::bt
