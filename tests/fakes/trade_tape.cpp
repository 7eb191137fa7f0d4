/*
 * Keeps each venue fake's made trades in one mutex-guarded vector per tape and holds the tapes in
 * a map keyed by market and symbol, creating each tape on first lookup. Every TradeTape method
 * holds that tape's lock for its whole body. The MarketTapes lock guards only the map, and
 * market_empty calls each tape's empty() while still holding it.
 */
#include "fakes/trade_tape.h"

#include <algorithm>

namespace tw::fakes {

MadeTrade TradeTape::add(MadeTrade trade) {
  std::lock_guard lock(mutex_);
  // Numbering follows the newest trade, not the largest id: after 5000001 and 5000002 comes
  // 5000003. A nonzero id is kept as given.
  if (trade.id == 0) trade.id = trades_.empty() ? kFirstMadeId : trades_.back().id + 1;
  trades_.push_back(trade);
  return trade;
}

bool TradeTape::empty() const {
  std::lock_guard lock(mutex_);
  return trades_.empty();
}

size_t TradeTape::size() const {
  std::lock_guard lock(mutex_);
  return trades_.size();
}

std::vector<MadeTrade> TradeTape::all() const {
  std::lock_guard lock(mutex_);
  return trades_;
}

std::vector<MadeTrade> TradeTape::newest(size_t n) const {
  std::lock_guard lock(mutex_);
  const size_t k = std::min(n, trades_.size());
  // Reverse iterators give newest first; k caps the page, so asking for 10 from a 3-trade tape
  // answers all 3.
  return {trades_.rbegin(), trades_.rbegin() + static_cast<std::ptrdiff_t>(k)};
}

TradeTape& MarketTapes::find_or_make(bool spot_market, std::string_view symbol) const {
  std::lock_guard lock(mutex_);
  auto key = std::make_pair(spot_market, std::string(symbol));
  auto it = tapes_.find(key);
  // Inserts on a miss, which is why the const overload of of() can still create a tape.
  if (it == tapes_.end()) it = tapes_.emplace(std::move(key), std::make_unique<TradeTape>()).first;
  return *it->second;
}

TradeTape& MarketTapes::of(bool spot_market, std::string_view symbol) { return find_or_make(spot_market, symbol); }

const TradeTape& MarketTapes::of(bool spot_market, std::string_view symbol) const {
  return find_or_make(spot_market, symbol);
}

bool MarketTapes::market_empty(bool spot_market) const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, tape] : tapes_)
    if (key.first == spot_market && !tape->empty()) return false;
  return true;
}

}  // namespace tw::fakes
