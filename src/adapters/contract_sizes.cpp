#include "adapters/contract_sizes.h"

#include "adapters/adapter.h"

namespace tw::adapters {

std::optional<double> ContractSizes::find(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = sizes_.find(key);
  if (it == sizes_.end()) return std::nullopt;
  return it->second;
}

void ContractSizes::keep(const std::string& key, double size) {
  if (!(size > 0)) return;
  std::lock_guard lock(mutex_);
  sizes_[key] = size;
}

boost::asio::awaitable<double> ContractSizes::perp_size(ExchangeAdapter& adapter, std::string symbol,
                                                       reliability::Prio prio) {
  if (auto kept = find(symbol)) co_return *kept;
  auto meta = co_await adapter.symbol_meta(types::Market::Perp, symbol, prio);
  (void)meta;  // what it learnt is kept; a failure leaves nothing
  co_return find(symbol).value_or(1.0);
}

}  // namespace tw::adapters
