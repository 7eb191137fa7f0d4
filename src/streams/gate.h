// The start-up gate. Right after start every watched symbol asks for a backfill of what was missed while
// the application was closed, and every socket that connects asks for one more. The gate holds these
// jobs for the first seconds and then releases them at once, the symbols a client has on screen first;
// after that every job passes straight through to the backfill channel.
//
// The hub opens it 20 s after creation, or 3 s after the first chart view if that comes earlier
// (schedule_open_soon). Lock order: held, then viewed.
#pragma once

#include "base/clock.h"
#include "net/channel.h"
#include "net/runtime.h"
#include "net/watch.h"
#include "streams/backfill.h"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tw::streams {

struct GateConfig {
  int64_t open_soon_ms = 3'000;  // from the first view to the opening
};

class StartupGate : public std::enable_shared_from_this<StartupGate> {
 public:
  // A closed gate in front of the hub's backfill channel.
  static std::shared_ptr<StartupGate> create(net::UnboundedChannel<BackfillJob> jobs, base::Clock& clock,
                                             GateConfig config = {});

  // Open: the job goes to the backfill channel (dropped if that is closed). Closed: it is held.
  void submit(BackfillJob job);
  // A client put this symbol on screen.
  void note_view(const std::string& symbol);
  // Opens once: releases the held jobs (viewed symbols first, submission order within each group), wakes
  // every wait_open and logs "startup catch-up released ({n} backfills queued)". Later calls do nothing.
  void open();
  bool is_open() const { return open_.load(); }
  // Returns once the gate is open (at once if it is).
  boost::asio::awaitable<void> wait_open();

  // The view command's step: while the gate is closed and no opening is scheduled yet, schedules one
  // (open_soon on `runtime`). True when this call scheduled it.
  bool schedule_open_soon(net::Runtime& runtime);
  // Sleeps the configured 3 s on the gate's clock, then opens the gate.
  static boost::asio::awaitable<void> open_soon(std::shared_ptr<StartupGate> gate);

  size_t held() const;

 private:
  StartupGate(net::UnboundedChannel<BackfillJob> jobs, base::Clock& clock, GateConfig config)
      : jobs_(std::move(jobs)), clock_(clock), config_(config) {}

  net::UnboundedChannel<BackfillJob> jobs_;
  base::Clock& clock_;
  const GateConfig config_;
  net::Watch<bool> opened_{false};
  mutable std::mutex held_mutex_;
  std::vector<BackfillJob> held_;
  mutable std::mutex viewed_mutex_;
  std::set<std::string, std::less<>> viewed_;
  std::atomic<bool> open_{false};
  std::atomic<bool> open_scheduled_{false};
};

}  // namespace tw::streams
