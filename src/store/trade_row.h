// How a trade maps to a row of `trades`/`bigtrades` and back; one place for both directions.
#pragma once

#include <cstdint>
#include <string>

#include "store/db.h"
#include "types/market.h"

namespace tw::store::detail {

// 1 when the buyer took liquidity (aggressive buy), 0 when the seller did.
constexpr int64_t side_of(const types::NormalizedTrade& t) { return t.is_buyer_maker ? 0 : 1; }

// A product that is not a number never passes.
constexpr bool is_big(double px, double sz) { return px * sz >= kBigTradeNotional; }

// Market and exchange come from the low 8 bits of `src`; ids naming no venue read as Binance.
inline types::NormalizedTrade trade_from_row(int64_t ts, int64_t src, double px, double sz, int64_t side, int64_t id,
                                             std::string symbol) {
  const auto s = static_cast<types::SourceId>(static_cast<uint64_t>(src) & 0xff);
  types::NormalizedTrade t;
  t.symbol = std::move(symbol);
  t.price = px;
  t.size = sz;
  t.ts = ts;
  t.id = id;
  t.market = types::source_market(s);
  t.is_buyer_maker = side != 1;
  t.exchange = types::source_exchange(s);
  return t;
}

}  // namespace tw::store::detail
