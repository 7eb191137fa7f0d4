// The shared market vocabulary: every venue's data is turned into these types by the adapters, and
// everything downstream (hub, flows, store, commands, page) speaks only them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::types {

// Fixed order: the index is part of every source id and of the page's venue mask.
enum class ExchangeId : uint8_t { Binance = 0, Bybit = 1, Okx = 2, Bitget = 3, Gate = 4, Mexc = 5, Htx = 6, Kucoin = 7 };

inline constexpr std::array<ExchangeId, 8> kAllExchanges = {ExchangeId::Binance, ExchangeId::Bybit, ExchangeId::Okx,
                                                            ExchangeId::Bitget,  ExchangeId::Gate,  ExchangeId::Mexc,
                                                            ExchangeId::Htx,     ExchangeId::Kucoin};

enum class Market : uint8_t { Perp = 0, Spot = 1 };

// Lower-case name used in JSON, settings and source texts: "binance" ... "kucoin".
std::string_view exchange_name(ExchangeId id);
// Capitalised log form: "Binance", "Bybit", "Okx", "Bitget", "Gate", "Mexc", "Htx", "Kucoin".
std::string_view exchange_log_name(ExchangeId id);
// The venue with that lower-case name.
std::optional<ExchangeId> exchange_from_name(std::string_view name);
// "perp" or "spot".
std::string_view market_name(Market m);

// Source id: exchange index * 2, plus 1 for spot. Binance perp 0 ... KuCoin spot 15.
using SourceId = uint8_t;
constexpr SourceId source_id(ExchangeId ex, Market m) {
  return static_cast<SourceId>(static_cast<uint8_t>(ex) * 2 + (m == Market::Spot ? 1 : 0));
}
constexpr Market source_market(SourceId src) { return (src & 1) ? Market::Spot : Market::Perp; }
// Ids of 16 and above name no venue; they read as Binance, as src_name does.
constexpr ExchangeId source_exchange(SourceId src) {
  return src >= 16 ? ExchangeId::Binance : static_cast<ExchangeId>(src >> 1);
}
// Text form "exchange:market", e.g. 5 -> "okx:spot", 17 -> "binance:spot".
std::string src_name(SourceId src);

struct NormalizedTrade {
  std::string symbol;  // canonical (BTCUSDT), never the venue's own form
  double price = 0;    // quote currency
  double size = 0;     // base units (contracts already converted)
  int64_t ts = 0;      // ms since the epoch, as the venue reports it
  int64_t id = 0;      // the venue's trade id; 0 when the venue gives none
  Market market = Market::Perp;
  bool is_buyer_maker = false;  // true: the aggressor sold
  ExchangeId exchange = ExchangeId::Binance;

  SourceId src() const { return source_id(exchange, market); }
};

struct SymbolMeta {
  std::string symbol;
  double tick_size = 0;
  double lot_size = 0;
  double contract_size = 1;
  double min_notional = 0;
  uint32_t price_precision = 0;
};

struct OiPoint {
  int64_t ts = 0;
  ExchangeId exchange = ExchangeId::Binance;
  std::string symbol;
  double usd = 0;
  double base = 0;
};

struct FundingPoint {
  int64_t ts = 0;
  ExchangeId exchange = ExchangeId::Binance;
  std::string symbol;
  double rate = 0;
  int64_t next_ts = 0;
  std::optional<double> predicted;
  double interval_h = 0;
  double mark = 0;
  double index = 0;
};

// The candle record exchanged with the page and kept by the store (which keeps `t` to `tb`):
// open time in ms, prices, volume, taker-buy volume, spot volume and spot taker-buy volume.
struct Candle {
  int64_t t = 0;
  double o = 0;
  double h = 0;
  double l = 0;
  double c = 0;
  double v = 0;
  double tb = 0;
  double sv = 0;
  double stb = 0;

  friend bool operator==(const Candle&, const Candle&) = default;
};

// Wall-clock milliseconds since the Unix epoch, UTC.
int64_t now_ms();

}  // namespace tw::types
