// What is fixed about each venue, in one place: the markets it offers, whether its trade ids are
// consecutive, how many symbols one stream socket carries, and the error texts its adapter answers with.
#pragma once

#include "types/market.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace tw::adapters {

struct VenueConstants {
  types::ExchangeId id;
  bool spot;          // offers a spot market besides the perpetual one
  bool id_sequenced;  // trade ids count up without gaps
  size_t max_symbols_per_socket;
};

inline constexpr std::array<VenueConstants, 8> kVenueConstants = {{
    {types::ExchangeId::Binance, true, true, 200},
    {types::ExchangeId::Bybit, true, false, 50},
    {types::ExchangeId::Okx, true, true, 50},
    {types::ExchangeId::Bitget, true, true, 50},
    {types::ExchangeId::Gate, true, true, 50},
    {types::ExchangeId::Mexc, false, false, 50},
    {types::ExchangeId::Htx, true, false, 50},
    {types::ExchangeId::Kucoin, true, false, 50},
}};

constexpr const VenueConstants& venue_constants(types::ExchangeId id) {
  return kVenueConstants[static_cast<size_t>(id) < kVenueConstants.size() ? static_cast<size_t>(id) : 0];
}

// Unknown-symbol errors of symbol_meta: the prefix, then the name that was looked up (the symbol, or the
// venue's instrument id where the venue says so).
inline constexpr std::string_view kBinanceUnknown = "binance: unknown symbol ";
inline constexpr std::string_view kBybitUnknown = "bybit: unknown ";
inline constexpr std::string_view kOkxUnknown = "okx: unknown ";        // + the OKX instrument id
inline constexpr std::string_view kBitgetUnknown = "bitget: unknown ";
inline constexpr std::string_view kHtxSpotUnknown = "htx spot: unknown ";
inline constexpr std::string_view kHtxUnknown = "htx: unknown ";
inline constexpr std::string_view kKucoinSpotUnknown = "kucoin spot: unknown ";  // + the KuCoin symbol

// What a venue names when it declines an operation (see unsupported() in helpers.h).
inline constexpr std::string_view kHtxKlines = "htx klines";
inline constexpr std::string_view kGateKlines = "gate klines";
inline constexpr std::string_view kMexcKlines = "mexc klines";
inline constexpr std::string_view kBitgetKlines = "bitget klines";
inline constexpr std::string_view kKucoinKlines = "kucoin klines";
inline constexpr std::string_view kMexcSpot = "mexc spot";                // symbol_meta on spot
inline constexpr std::string_view kMexcSpotStream = "mexc spot stream";  // run_trade_stream on spot

}  // namespace tw::adapters
