// What keeps guessing and crowding off the sign-in: per address, a lock-out after each failed
// sign-in (doubling up to a ceiling), and caps on the connections that have not signed in yet.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "remote/limits.h"

namespace tw::remote {

class Guard {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Guard(const SessionLimits& limits) : limits_(limits) {}

  // While the address is locked out: how long it still is.
  std::optional<std::chrono::milliseconds> locked(uint32_t peer, Clock::time_point now);
  void failed(uint32_t peer, Clock::time_point now);
  void succeeded(uint32_t peer);

  // One connection that is signing in.
  using Ticket = uint64_t;
  // A connection starts signing in. At a cap the newcomer is not refused: room is made by closing
  // (through its `close`, called outside the guard's lock) the oldest connection that has sent
  // nothing yet, of the newcomer's own address when that one is at its cap, else of the address
  // holding the most. So addresses holding slots in silence cannot keep a phone from signing in.
  // None when there is no such connection to close (nothing is counted then).
  std::optional<Ticket> enter(uint32_t peer, std::function<void()> close = {});
  // The connection's first message has arrived: it is no longer closed to make room.
  void spoke(Ticket ticket);
  // Signed in or ended; a connection already closed to make room is no longer counted.
  void leave(Ticket ticket);
  size_t signing_in() const;

 private:
  struct Record {
    unsigned failures = 0;
    Clock::time_point until{};
    Clock::time_point last{};
  };
  const SessionLimits limits_;
  mutable std::mutex mutex_;
  std::map<uint32_t, Record> records_;
  struct Pending {
    uint32_t peer = 0;
    bool silent = true;
    std::function<void()> close;
  };
  // Under mutex_: the oldest silent connection of `peer`, or of the address holding the most.
  std::map<Ticket, Pending>::iterator oldest_silent(uint32_t peer);
  std::map<Ticket, Pending>::iterator oldest_silent_of_heaviest();
  void forget(std::map<Ticket, Pending>::iterator it);

  std::map<Ticket, Pending> pending_;  // in ticket order: oldest first
  std::map<uint32_t, size_t> pending_by_peer_;
  Ticket next_ticket_ = 1;
};

}  // namespace tw::remote
