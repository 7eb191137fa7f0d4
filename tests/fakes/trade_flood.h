// A rate-driven trade generator for the load benchmarks: trades made on a few venues at a set total
// rate for a set time, spread over the venues in turn, each stamped with the wall-clock time it was
// made so the receiving side can tell how long it took to arrive.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/trade_tape.h"

namespace tw::fakes {

class TradeFlood {
 public:
  // Makes one trade on venue number `venue` (an index into the names given to start).
  using Maker = std::function<void(size_t venue, MadeTrade trade)>;

  // Starts a flood of `per_second` trades a second in all for `seconds`, spread over `venues` in turn;
  // waits for the one before it to end first.
  void start(std::vector<std::string> venues, double per_second, double seconds, Maker maker);
  // Waits until the running flood has ended; answers the trades made per venue over every flood.
  std::vector<std::pair<std::string, uint64_t>> wait();

 private:
  void run(double per_second, double seconds);

  std::jthread thread_;
  std::vector<std::string> venues_;
  Maker maker_;
  std::mutex counts_mutex_;
  std::vector<std::pair<std::string, uint64_t>> counts_;
};

}  // namespace tw::fakes
