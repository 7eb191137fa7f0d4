// The registry of the eight exchange adapters, in types::ExchangeId order (Binance, Bybit, OKX, Bitget,
// Gate, MEXC, HTX, KuCoin). Built once when the hub is created, on the one shared REST gateway, and
// never changed; stream supervision walks it in this order.
#pragma once

#include "adapters/adapter.h"
#include "base/error.h"
#include "types/market.h"

#include <array>
#include <memory>

namespace tw::reliability {
class Rest;
}

namespace tw::adapters {

class Adapters {
 public:
  using List = std::array<std::shared_ptr<ExchangeAdapter>, 8>;

  // The eight venues, each holding its own reference to the gateway.
  explicit Adapters(std::shared_ptr<reliability::Rest> rest);
  // Given adapters (tests, or a hub that wraps them): slot i must hold the adapter whose id() is i, else
  // "adapter slot {i} holds {venue}" (or "adapter slot {i} is empty").
  static Result<Adapters> from(List adapters);

  // The adapter of that venue; every venue has one.
  std::shared_ptr<ExchangeAdapter> get(types::ExchangeId id) const;
  const List& all() const { return list_; }

 private:
  explicit Adapters(List list) : list_(std::move(list)) {}
  List list_;
};

}  // namespace tw::adapters
