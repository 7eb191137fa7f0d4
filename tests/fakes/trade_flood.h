// A rate-driven trade generator for the load benchmarks: trades made on a few venues at a set total
// rate for a set time, spread over the venues in turn and, on each venue, over a mix of symbols by
// weight, each stamped with the wall-clock time it was made so the receiving side can tell how long it
// took to arrive. The clock paces it in ticks: each tick makes every trade that has come due since the
// last one and hands them over per venue and symbol, so a venue can push them as it batches them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/trade_tape.h"

namespace tw::fakes {

// Symbols (canonical) and their shares of the trades; the shares need not add up to anything.
using SymbolMix = std::vector<std::pair<std::string, double>>;

// Reads "BTCUSDT=35,ETHUSDT=35,SOLUSDT=1" (a symbol without "=W" weighs 1); empty on any bad entry
// (an empty name, a weight that is not a number above 0).
SymbolMix parse_symbol_mix(const std::string& text);

class TradeFlood {
 public:
  // How often the flood makes what has come due.
  static constexpr std::chrono::milliseconds kTick{10};

  // Makes the trades of one tick on venue number `venue` (an index into the names given to start),
  // all of one symbol, in the order made; each trade names its symbol.
  using Maker = std::function<void(size_t venue, std::vector<MadeTrade> trades)>;

  // Trades made per venue, and per venue and symbol, over every flood.
  struct Made {
    std::vector<std::pair<std::string, uint64_t>> per_venue;
    std::map<std::pair<std::string, std::string>, uint64_t> per_symbol;  // (venue, symbol)
  };

  // Starts a flood of `per_second` trades a second in all for `seconds`, spread over `venues` in turn and
  // on each venue over `mix` by weight (an empty mix trades the default symbol only); waits for the one
  // before it to end first.
  void start(std::vector<std::string> venues, double per_second, double seconds, SymbolMix mix, Maker maker);
  // Waits until the running flood has ended; answers what was made.
  Made wait();

 private:
  void run(double per_second, double seconds);

  std::jthread thread_;
  std::vector<std::string> venues_;
  SymbolMix mix_;
  Maker maker_;
  std::mutex counts_mutex_;
  Made made_;
};

}  // namespace tw::fakes
