#include "fakes/trade_tape.h"

#include <algorithm>

namespace tw::fakes {

MadeTrade TradeTape::add(MadeTrade trade) {
  std::lock_guard lock(mutex_);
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
  return {trades_.rbegin(), trades_.rbegin() + static_cast<std::ptrdiff_t>(k)};
}

}  // namespace tw::fakes
