// Two pieces of the hub's periodic heal, which refetches trades in gaps of the stored history: the
// memory of gaps already fetched and found empty (so they are not fetched again), and the gap source
// over the Binance adapter's time-window trade history.
#pragma once

#include "adapters/adapter.h"
#include "reliability/limiter_budget.h"
#include "types/market.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>

namespace tw::streams {

// Not thread-safe: the hub keeps it under a mutex of its own.
class PeriodicHeal {
 public:
  struct Gap {
    std::string symbol;
    int64_t start_ms = 0;
    types::SourceId src = 0;
    int64_t end_ms = 0;
    auto operator<=>(const Gap&) const = default;
  };

  // The gap was fetched and held no trades.
  void remember(Gap gap) { examined_.insert(std::move(gap)); }
  bool examined(const Gap& gap) const { return examined_.contains(gap); }
  // Keeps only the gaps whose end is at or after the cutoff.
  void prune(int64_t cutoff_ms);
  size_t size() const { return examined_.size(); }

 private:
  std::set<Gap> examined_;
};

// Where the periodic heal fetches a gap: the trades strictly inside (gap start, gap end).
class WindowSource {
 public:
  virtual ~WindowSource() = default;
  virtual adapters::Async<adapters::TradeWindow> fetch(int64_t gap_start_ms, int64_t gap_end_ms, uint32_t page_budget,
                                                       reliability::Prio prio) = 0;
};

// Binance's: trades_window (market, symbol, gap start + 1, gap end - 1, page budget), unchanged.
class BinanceWindows final : public WindowSource {
 public:
  BinanceWindows(std::shared_ptr<adapters::ExchangeAdapter> adapter, std::string symbol, types::Market market)
      : adapter_(std::move(adapter)), symbol_(std::move(symbol)), market_(market) {}

  adapters::Async<adapters::TradeWindow> fetch(int64_t gap_start_ms, int64_t gap_end_ms, uint32_t page_budget,
                                               reliability::Prio prio) override;

 private:
  std::shared_ptr<adapters::ExchangeAdapter> adapter_;
  std::string symbol_;
  types::Market market_;
};

}  // namespace tw::streams
