/*
 * Maps exchange ids and source ids to their text forms and back, and reads the wall clock in
 * milliseconds.
 */
#include "types/market.h"

#include <chrono>

namespace tw::types {

namespace {
constexpr std::array<std::string_view, 8> kNames = {"binance", "bybit", "okx", "bitget", "gate", "mexc", "htx", "kucoin"};
constexpr std::array<std::string_view, 8> kLogNames = {"Binance", "Bybit", "Okx", "Bitget", "Gate", "Mexc", "Htx", "Kucoin"};
}  // namespace

// Masking with 7 keeps any id inside the eight-entry tables; for example, a value of 9 reads index
// 1.
std::string_view exchange_name(ExchangeId id) { return kNames[static_cast<uint8_t>(id) & 7]; }
std::string_view exchange_log_name(ExchangeId id) { return kLogNames[static_cast<uint8_t>(id) & 7]; }

std::optional<ExchangeId> exchange_from_name(std::string_view name) {
  // The match is exact and case-sensitive, and the index found becomes the id, so kNames must
  // follow the enum's order.
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<ExchangeId>(i);
  return std::nullopt;
}

std::string_view market_name(Market m) { return m == Market::Spot ? "spot" : "perp"; }

std::string src_name(SourceId src) {
  std::string out(exchange_name(source_exchange(src)));
  out += ':';
  out += market_name(source_market(src));
  return out;
}

int64_t now_ms() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  const auto secs = duration_cast<seconds>(since);
  const auto nanos = duration_cast<nanoseconds>(since - secs);
  // Whole seconds times 1000 plus the leftover nanoseconds divided down truncates to the
  // millisecond: 12.3456789 s gives 12000 + 345 = 12345.
  return secs.count() * 1000 + nanos.count() / 1'000'000;
}

}  // namespace tw::types
