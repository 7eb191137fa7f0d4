// Ids for the trades a venue sends without one (KuCoin without "tradeId", MEXC deals without "i").
// Two real prints of the same millisecond, price, size and side are two trades, so such a trade's id is
// a hash of those four and of its occurrence among the identical trades of its symbol in that
// millisecond: the first is occurrence 0, the next 1, and so on. A REST page that overlaps the stream
// numbers the same prints the same way, so the overlap still reads as repeats, while a burst of
// identical prints stays a burst.
#pragma once

#include "types/market.h"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

namespace tw::adapters {

// The id of an id-less trade at that occurrence: 64-bit FNV-1a of its time, price, size, side and the
// occurrence, shifted right by one bit so it stays positive, and never 0.
int64_t idless_trade_id(const types::NormalizedTrade& t, uint32_t occurrence);

// Numbers the id-less trades of one stream session or of one REST page. Trades of one symbol are
// expected in time order; counting restarts when a symbol's millisecond moves on.
class IdlessIds {
 public:
  // Gives `t` (whose id is 0) the id of its occurrence; a trade with an id is left as it is.
  void number(types::NormalizedTrade& t);

 private:
  using Print = std::tuple<double, double, bool>;  // price, size, buyer is maker
  struct Millisecond {
    int64_t ts = 0;
    std::map<Print, uint32_t> seen;
  };
  std::map<std::string, Millisecond, std::less<>> symbols_;
};

}  // namespace tw::adapters
