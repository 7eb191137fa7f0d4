// HTX's wire, read into the shared market types: pure functions of a recorded payload and nothing else.
// Spot pairs are named btcusdt, USDT-margined linear swaps BTC-USDT.
//
// Linear-swap rows count sizes in contracts: a perpetual row without "quantity" (base units) is
// converted with the contract's size before the trade leaves here. Every market frame arrives as a gzip
// member in a binary frame; the server drives the keep-alive with {"ping":n}, answered with {"pong":n}.
#pragma once

#include "adapters/adapter.h"
#include "adapters/subscriptions.h"
#include "adapters/ws_session.h"
#include "base/error.h"
#include "types/market.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::adapters::tier2 {

// The venue codes of a canonical symbol: spot lower case (btcusdt), swap base-quote (BTC-USDT).
std::string htx_spot_code(std::string_view symbol);
std::string htx_contract_code(std::string_view symbol);

// One trade row of a REST batch or a stream tick. "direction" must be exactly "buy" or "sell". Size: spot
// "amount"; perpetual "quantity" when present, else "amount" x `contract_size`. Id: "tradeId", else
// "trade-id" (the spot REST answers' name for it), else "id".
std::optional<types::NormalizedTrade> htx_trade(const nlohmann::json& row, types::Market market,
                                                const std::string& symbol, double contract_size);

// What one stream message gives: a {"ping":v} gets the reply {"pong":v} and no trades; a message whose
// "ch" names a trade channel gives the rows of "tick"."data". `subs` maps venue code -> canonical symbol
// and contract size; a code missing there reads as itself in upper case without '-', contract size 1.
ws::Parsed htx_stream_message(std::string_view text, types::Market market, const StreamSymbolMap& subs);

// The text of one binary frame: a gzip member inflated to at most `max_out` bytes; nullopt when it does
// not inflate within that.
std::optional<std::string> htx_inflate_frame(std::string_view bytes, size_t max_out);

// REST answers. The metadata of the first "data" row of a spot symbols answer (precisions as decimal
// places; no row: "htx spot: unknown <symbol>") or of a swap contract-info answer (the swap's row, as
// htx_contract_row finds it; contract size "contract_size", 0 when it is no size, also the lot; no such
// row: "htx: unknown <symbol>").
Result<types::SymbolMeta> htx_meta_of(const nlohmann::json& answer, types::Market market, const std::string& symbol);
// The trade rows of a history answer: "data" is a list of batches, each with its own "data" rows.
Trades htx_history_rows(const nlohmann::json& answer, types::Market market, const std::string& symbol,
                        double contract_size, int64_t since_ms);
// The row of one contract in a linear-swap answer's "data": HTX sends it as an object on some paths and
// as an array of rows on others, and the array may carry the dated futures of the same pair too. So: the
// object itself; else the row whose "contract_code" is the contract, else the first row naming no
// contract; else an empty row (the numbers read 0). A row of another contract is never taken for it.
const nlohmann::json& htx_contract_row(const nlohmann::json& answer, const std::string& code);
// Open interest and funding of a swap answer taken at `now_ms`; the next funding is "funding_time".
types::OiPoint htx_oi_of(const nlohmann::json& answer, const std::string& symbol, int64_t now_ms);
types::FundingPoint htx_funding_of(const nlohmann::json& answer, const std::string& symbol, int64_t now_ms);

}  // namespace tw::adapters::tier2
