// The market list of the symbol picker and the watchlist's market columns, and the market caps of
// the largest coins.
//
// list_markets: every USDT-margined perpetual that Binance or Bybit quotes, plus the two index
// perpetuals OKX quotes (US100USDT, US500USDT), each with its last price, 24-hour change (percent),
// 24-hour quote volume, the venue the figures come from and its asset class, highest volume first.
// The three tickers are asked one after the other; a venue that fails is left out, and only when no
// venue gave a market does the call fail. The reply is kept 20 s in the hub's reply cache.
//
// market_caps: ticker -> market cap from CoinGecko's first four market pages, kept a day under the
// key-value key "mcaps"; without fresh data it answers stale data, else {}. It never fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "json/json.h"
#include "net/runtime.h"

namespace tw::hub {
class Hub;
}

namespace tw::ipc {

struct MarketsConfig {
  MarketsConfig();  // base addresses from the endpoints "binance.fapi", "bybit.api", "okx.api", "coingecko"

  std::string binance_base;
  std::string bybit_base;
  std::string okx_base;
  std::string coingecko_base;

  int64_t list_fresh_ms = 20'000;     // a cached list younger than this is answered as it is
  int64_t caps_fresh_ms = 86'399'999;  // stored market caps at most this old are answered as they are
  int caps_pages = 4;                 // CoinGecko pages of 250 coins
};

// Request weights on the venues' budgets.
inline constexpr double kBinanceTickerWeight = 40;
inline constexpr double kTickerWeight = 1;

// The reply-cache key of the market list and the key-value key of the market caps.
inline constexpr std::string_view kMarketsCacheKey = "__markets";
inline constexpr std::string_view kCapsKey = "mcaps";

net::Task<Result<nlohmann::json>> list_markets(std::shared_ptr<hub::Hub> hub, MarketsConfig config = {});
net::Task<nlohmann::json> market_caps(std::shared_ptr<hub::Hub> hub, MarketsConfig config = {});

// The symbol without every trailing "USDT".
std::string base_of(std::string_view symbol);

}  // namespace tw::ipc
