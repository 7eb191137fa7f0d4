#include "fakes/trade_flood.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <utility>

namespace tw::fakes {

namespace {

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Smooth weighted round robin: over any stretch of picks each symbol's count stays within one of its
// share, so a short flood already has the asked mix.
class MixPicker {
 public:
  explicit MixPicker(const SymbolMix& mix) : mix_(mix), credit_(mix.size(), 0.0) {
    for (const auto& [_, w] : mix) total_ += w;
  }
  size_t next() {
    size_t best = 0;
    for (size_t i = 0; i < mix_.size(); ++i) {
      credit_[i] += mix_[i].second;
      if (credit_[i] > credit_[best]) best = i;
    }
    credit_[best] -= total_;
    return best;
  }

 private:
  const SymbolMix& mix_;
  std::vector<double> credit_;
  double total_ = 0;
};

}  // namespace

SymbolMix parse_symbol_mix(const std::string& text) {
  SymbolMix mix;
  std::istringstream list(text);
  for (std::string entry; std::getline(list, entry, ',');) {
    const size_t eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    double weight = 1;
    if (eq != std::string::npos) {
      try {
        size_t used = 0;
        weight = std::stod(entry.substr(eq + 1), &used);
        if (used != entry.size() - eq - 1) return {};
      } catch (...) {
        return {};
      }
    }
    if (name.empty() || !(weight > 0)) return {};
    mix.emplace_back(std::move(name), weight);
  }
  return mix;
}

void TradeFlood::start(std::vector<std::string> venues, double per_second, double seconds, SymbolMix mix,
                       Maker maker) {
  if (thread_.joinable()) thread_.join();
  venues_ = std::move(venues);
  mix_ = mix.empty() ? SymbolMix{{std::string(kDefaultSymbol), 1.0}} : std::move(mix);
  maker_ = std::move(maker);
  {
    std::lock_guard lock(counts_mutex_);
    for (const auto& v : venues_)
      if (std::none_of(made_.per_venue.begin(), made_.per_venue.end(), [&](const auto& c) { return c.first == v; }))
        made_.per_venue.emplace_back(v, 0);
  }
  thread_ = std::jthread([this, per_second, seconds] { run(per_second, seconds); });
}

void TradeFlood::run(double per_second, double seconds) {
  using clock = std::chrono::steady_clock;
  const auto begin = clock::now();
  const auto total = static_cast<uint64_t>(per_second * seconds);
  std::vector<MixPicker> pickers(venues_.size(), MixPicker(mix_));
  uint64_t made = 0;
  // The tick's trades per venue and symbol (an index into the mix), in the order made.
  std::vector<std::vector<std::vector<MadeTrade>>> due_now(venues_.size(), std::vector<std::vector<MadeTrade>>(mix_.size()));
  for (auto wake = begin; made < total;) {
    const double elapsed = std::chrono::duration<double>(clock::now() - begin).count();
    const uint64_t due = std::min<uint64_t>(total, static_cast<uint64_t>(elapsed * per_second) + 1);
    for (; made < due; ++made) {
      const size_t venue = made % venues_.size();
      const size_t pick = pickers[venue].next();
      MadeTrade trade;
      trade.symbol = mix_[pick].first;
      // A walk over a few hundred price rows, both sides, so the footprint has cells to fill.
      const uint64_t step = made / venues_.size();
      char price[32];
      std::snprintf(price, sizeof price, "%.1f", 65000.0 + static_cast<double>((step * 7) % 400) / 10.0);
      trade.price = price;
      trade.size = "1";
      trade.taker_sells = (step % 3) == 1;
      due_now[venue][pick].push_back(std::move(trade));
    }
    for (size_t venue = 0; venue < venues_.size(); ++venue) {
      for (size_t pick = 0; pick < mix_.size(); ++pick) {
        auto& batch = due_now[venue][pick];
        if (batch.empty()) continue;
        const uint64_t n = batch.size();
        // Stamped as it is handed over, so the time measured is the venue's send and not the tick's
        // wait behind the other venues' batches.
        const int64_t sent = wall_ms();
        for (MadeTrade& t : batch) t.ts_ms = sent;
        maker_(venue, std::exchange(batch, {}));
        std::lock_guard lock(counts_mutex_);
        for (auto& c : made_.per_venue)
          if (c.first == venues_[venue]) c.second += n;
        made_.per_symbol[{venues_[venue], mix_[pick].first}] += n;
      }
    }
    // A tick that ran late is followed at once; what came due meanwhile makes its batches larger.
    wake = std::max(wake + kTick, clock::now());
    std::this_thread::sleep_until(wake);
  }
}

TradeFlood::Made TradeFlood::wait() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(counts_mutex_);
  return made_;
}

}  // namespace tw::fakes
