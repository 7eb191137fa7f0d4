// What keeps guessing and crowding off the sign-in: per address, a lock-out after each failed
// sign-in (doubling up to a ceiling), and caps on the connections that have not signed in yet.
#pragma once

#include <chrono>
#include <cstdint>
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

  // A connection starts signing in; false when the caps are reached (then nothing is counted).
  bool enter(uint32_t peer);
  void leave(uint32_t peer);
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
  std::map<uint32_t, size_t> pending_;
  size_t pending_total_ = 0;
};

}  // namespace tw::remote
