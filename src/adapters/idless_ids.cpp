/*
 * Gives trades without ids stable ids. idless_trade_id hashes a trade's time, price, size, side
 * and occurrence byte by byte. IdlessIds counts, per symbol, how often each identical print has
 * appeared in the current millisecond, so repeats get occurrences 0, 1, 2 in the order they
 * arrive.
 */
#include "adapters/idless_ids.h"

#include <bit>
#include <cstring>

namespace tw::adapters {

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

void mix(uint64_t& h, uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    // Bytes go in low byte first, so the result does not depend on the machine's byte order.
    h ^= (value >> (8 * i)) & 0xff;
    h *= kFnvPrime;
  }
}

// -0.0 and 0.0 are one price; the bits of the value otherwise.
uint64_t bits_of(double x) { return x == 0 ? 0 : std::bit_cast<uint64_t>(x); }

}  // namespace

int64_t idless_trade_id(const types::NormalizedTrade& t, uint32_t occurrence) {
  uint64_t h = kFnvOffset;
  mix(h, static_cast<uint64_t>(t.ts));
  mix(h, bits_of(t.price));
  mix(h, bits_of(t.size));
  mix(h, t.is_buyer_maker ? 1 : 0);
  mix(h, occurrence);
  const int64_t id = static_cast<int64_t>(h >> 1);
  // number() treats id 0 as no id, so a hash of 0 becomes 1.
  return id == 0 ? 1 : id;
}

void IdlessIds::number(types::NormalizedTrade& t) {
  if (t.id != 0) return;
  auto it = symbols_.find(t.symbol);
  if (it == symbols_.end()) it = symbols_.emplace(t.symbol, Millisecond{}).first;
  Millisecond& ms = it->second;
  // A new millisecond clears the counts, and a symbol that returns to an earlier millisecond
  // counts from 0 again.
  if (ms.ts != t.ts) {
    ms.ts = t.ts;
    ms.seen.clear();
  }
  uint32_t& count = ms.seen[Print{t.price, t.size, t.is_buyer_maker}];
  t.id = idless_trade_id(t, count);
  // The count goes up only after hashing, so the first identical print uses occurrence 0.
  ++count;
}

}  // namespace tw::adapters
