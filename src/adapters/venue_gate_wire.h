// Gate's wire, read into the shared market types: pure functions of a recorded payload and nothing
// else. Spot pairs and USDT-settled futures contracts are both named BASE_QUOTE (BTC_USDT).
//
// Futures rows count sizes in signed contracts (negative: the taker sold); every futures size is
// multiplied by the contract's "quanto_multiplier" before the trade leaves here. Gate writes times in
// seconds in some places (funding, subscribe messages, futures rows without "create_time_ms") and in
// fractional milliseconds in others; everything leaves here in whole ms.
#pragma once

#include "adapters/adapter.h"
#include "adapters/subscriptions.h"
#include "types/market.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::adapters::tier2 {

// The venue code of a canonical symbol, for both markets: US100USDT -> NAS100_USDT, else base_quote
// (split_quote), FOO -> FOO_USDT.
std::string gate_code(std::string_view symbol);
// The spot pair of a canonical symbol, base_quote: only futures use the venue's aliases.
std::string gate_pair(std::string_view symbol);

// A spot trade row: "side" exactly "buy" or "sell"; time "create_time_ms" (fractional ms, truncated).
std::optional<types::NormalizedTrade> gate_spot_trade(const nlohmann::json& row, const std::string& symbol);
// A futures trade row: "size" a non-zero number of contracts (a number or numeric text), its sign the
// side; time "create_time_ms", else "create_time" in seconds.
std::optional<types::NormalizedTrade> gate_futures_trade(const nlohmann::json& row, const std::string& symbol,
                                                         double contract_size);

// The trades channel of a market: "spot.trades" or "futures.trades".
std::string_view gate_trades_channel(types::Market market);
// The trades of one stream message: only "update" events of the stream's trades channel. `subs` maps venue
// code -> canonical symbol and contract size; a code missing there reads as itself without '_', size 1.
Trades gate_stream_message(std::string_view text, types::Market market, const StreamSymbolMap& subs);

// The client keep-alive: {"channel":"futures.ping" or "spot.ping","time":0}.
std::string gate_ping_text(types::Market market);

// REST answers. A currency-pair document: precisions as decimal places, contract size 1.
types::SymbolMeta gate_spot_meta_of(const nlohmann::json& pair, const std::string& symbol);
// A futures contract document: contract size "quanto_multiplier" (0 when it is no size), which is
// also the lot.
types::SymbolMeta gate_futures_meta_of(const nlohmann::json& contract, const std::string& symbol);
// Open interest and funding of a contract document taken at `now_ms`.
types::OiPoint gate_oi_of(const nlohmann::json& contract, const std::string& symbol, int64_t now_ms);
types::FundingPoint gate_funding_of(const nlohmann::json& contract, const std::string& symbol, int64_t now_ms);

}  // namespace tw::adapters::tier2
