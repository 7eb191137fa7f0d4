#include "fakes/trade_flood.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace tw::fakes {

namespace {

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void TradeFlood::start(std::vector<std::string> venues, double per_second, double seconds, Maker maker) {
  if (thread_.joinable()) thread_.join();
  venues_ = std::move(venues);
  maker_ = std::move(maker);
  {
    std::lock_guard lock(counts_mutex_);
    for (const auto& v : venues_)
      if (std::none_of(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == v; }))
        counts_.emplace_back(v, 0);
  }
  thread_ = std::jthread([this, per_second, seconds] { run(per_second, seconds); });
}

void TradeFlood::run(double per_second, double seconds) {
  using clock = std::chrono::steady_clock;
  const auto begin = clock::now();
  const auto total = static_cast<uint64_t>(per_second * seconds);
  uint64_t made = 0;
  while (made < total) {
    const double elapsed = std::chrono::duration<double>(clock::now() - begin).count();
    const uint64_t due = std::min<uint64_t>(total, static_cast<uint64_t>(elapsed * per_second) + 1);
    for (; made < due; ++made) {
      const size_t venue = made % venues_.size();
      MadeTrade trade;
      trade.ts_ms = wall_ms();
      // A walk over a few hundred price rows, both sides, so the footprint has cells to fill.
      const uint64_t step = made / venues_.size();
      char price[32];
      std::snprintf(price, sizeof price, "%.1f", 65000.0 + static_cast<double>((step * 7) % 400) / 10.0);
      trade.price = price;
      trade.size = "1";
      trade.taker_sells = (step % 3) == 1;
      maker_(venue, std::move(trade));
      std::lock_guard lock(counts_mutex_);
      for (auto& c : counts_)
        if (c.first == venues_[venue]) ++c.second;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<std::pair<std::string, uint64_t>> TradeFlood::wait() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(counts_mutex_);
  return counts_;
}

}  // namespace tw::fakes
