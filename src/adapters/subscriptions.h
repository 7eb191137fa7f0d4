// The subscribe messages the venue streams hand to run_ws, as pure functions. Each message is one JSON
// object written compactly with the keys of every object in ascending byte order.
//
// Bybit puts up to 10 symbols into one message, OKX and Bitget up to 50, in list order. Gate, MEXC, HTX and KuCoin send
// one message per symbol and walk the stream's symbol map (venue symbol -> canonical symbol and contract
// multiplier, built by the venue's run_trade_stream); the map's order carries no meaning.
// An empty symbol list gives no message for any venue.
#pragma once

#include "types/market.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::adapters {

// One symbol of a stream, keyed by the venue's own form of it.
struct StreamSymbol {
  std::string canonical;
  double multiplier = 1;  // base units per contract
};
using StreamSymbolMap = std::map<std::string, StreamSymbol, std::less<>>;

// The symbol and contract size of a venue code in a stream frame: the session's entry for it; a code the
// session did not subscribe reads, on spot, as `spot_symbol(code)` with size 1, and on the perpetual
// market as nothing (its sizes would be guesses).
std::optional<StreamSymbol> route_of(const StreamSymbolMap& subs, std::string_view code, types::Market market,
                                     std::string (*spot_symbol)(std::string_view code));

inline constexpr size_t kSubscribeGroup = 50;        // symbols per OKX or Bitget message
inline constexpr size_t kBybitSubscribeGroup = 10;   // symbols per Bybit message

// The OKX instrument id of a canonical symbol: base and quote (split_quote) joined by "-", with "-SWAP"
// for the perpetual market (BTCUSDT -> BTC-USDT-SWAP, spot BTC-USDT).
std::string okx_inst_id(types::Market market, std::string_view symbol);

// {"args":["publicTrade.<symbol>",...],"op":"subscribe"} per group of 10.
std::vector<std::string> bybit_subscribe(const std::vector<std::string>& symbols);
// {"args":[{"channel":"trades","instId":...},...],"op":"subscribe"} per group of 50.
std::vector<std::string> okx_subscribe(types::Market market, const std::vector<std::string>& symbols);
// {"args":[{"channel":"trade","instId":symbol,"instType":"USDT-FUTURES" or "SPOT"},...],"op":"subscribe"}.
std::vector<std::string> bitget_subscribe(types::Market market, const std::vector<std::string>& symbols);
// {"channel":channel,"event":"subscribe","payload":[venue symbol],"time":seconds}; `channel` is
// "futures.trades" or "spot.trades"; `now_ms` the wall clock when the list is built (before connecting).
std::vector<std::string> gate_subscribe(const StreamSymbolMap& symbols, std::string_view channel, int64_t now_ms);
inline constexpr std::string_view kGateFuturesTrades = "futures.trades";
inline constexpr std::string_view kGateSpotTrades = "spot.trades";
// {"method":"sub.deal","param":{"symbol":venue symbol}} (perpetual only).
std::vector<std::string> mexc_subscribe(const StreamSymbolMap& symbols);
// {"id":venue symbol,"sub":"market.{venue symbol}.trade.detail"}.
std::vector<std::string> htx_subscribe(const StreamSymbolMap& symbols);
// {"id":n,"privateChannel":false,"response":true,"topic":...,"type":"subscribe"}, n counted from 1 for
// every new list; topic "/contractMarket/execution:" (perpetual) or "/market/match:" (spot) + venue symbol.
std::vector<std::string> kucoin_subscribe(const StreamSymbolMap& symbols, types::Market market);

}  // namespace tw::adapters
