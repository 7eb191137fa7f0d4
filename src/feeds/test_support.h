// What this module's tests share: a Host over a fresh terminal database, a gateway and a run time,
// recording every event it is given; log capture and polling (from the net and streams tests).
#pragma once

#include "base/clock.h"
#include "fakes/temp_dir.h"
#include "feeds/feeds.h"
#include "feeds/host.h"
#include "json/json.h"
#include "net/runtime.h"
#include "net/test_support.h"
#include "reliability/limiter.h"
#include "store/db.h"
#include "streams/test_log.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw::feeds::testing {

using net::testing::eventually;
using Logs = streams::testing::CapturedLog;

// Ends a task that holds `host` and waits until it let go of it, so that the host (and its run time)
// goes on the test's thread, before the clock the test owns.
template <class H>
void stop(net::ScopedTask& task, const std::shared_ptr<H>& host) {
  net::TaskHandle handle = task.release();
  handle.abort();
  eventually([&] { return handle.done() && host.use_count() == 1; });
}

// Cells whose feeds start no tasks: the tests drive them.
inline CellsConfig without_tasks() {
  CellsConfig c;
  c.start_tasks = false;
  return c;
}

struct Emitted {
  std::string event;
  nlohmann::json payload;
  int64_t live_rows = 0;  // "live" feed rows stored when the event went out
};

class TestHost final : public Host {
 public:
  explicit TestHost(base::Clock& clock = base::system_clock()) : clock_(clock) {
    auto opened = store::Db::open(dir_.file());
    if (!opened) throw std::runtime_error(opened.error().message);
    db_ = *opened;
    auto rest = reliability::Rest::create({}, clock_);
    if (!rest) throw std::runtime_error(rest.error().message);
    rest_ = *rest;
  }

  store::Db& db() override { return *db_; }
  reliability::Rest& rest() override { return *rest_; }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    const int64_t rows = db_->count_feed("live", 0, INT64_MAX);
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(event), payload, rows});
  }
  net::Runtime& runtime() override { return rt_; }
  base::Clock& clock() override { return clock_; }

  // The database file, for a test that opens a second connection to break it.
  std::filesystem::path db_path() const { return dir_.file(); }

  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

 private:
  fakes::TempDir dir_{"tw_feeds_"};
  base::Clock& clock_;
  std::shared_ptr<store::Db> db_;
  std::shared_ptr<reliability::Rest> rest_;
  mutable std::mutex mutex_;
  std::vector<Emitted> emitted_;
  net::Runtime rt_;  // last member: its tasks end before the rest goes
};

}  // namespace tw::feeds::testing
