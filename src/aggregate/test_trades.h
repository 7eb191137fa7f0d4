// Test helper: short builders of trades for the flow's tests.
#pragma once

#include <cstdint>

#include "types/market.h"

namespace tw::aggregate::testing {

struct T {
  double price = 100;
  double size = 1;
  int64_t ts = 0;
  int64_t id = 0;
  bool sell = false;  // buyer is maker: the aggressor sold
  types::ExchangeId ex = types::ExchangeId::Binance;
  types::Market market = types::Market::Perp;
};

inline types::NormalizedTrade trade(const T& t) {
  types::NormalizedTrade n;
  n.symbol = "BTCUSDT";
  n.price = t.price;
  n.size = t.size;
  n.ts = t.ts;
  n.id = t.id;
  n.market = t.market;
  n.is_buyer_maker = t.sell;
  n.exchange = t.ex;
  return n;
}

}  // namespace tw::aggregate::testing
