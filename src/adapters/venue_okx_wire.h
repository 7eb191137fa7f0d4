// OKX's wire, read into the shared market types: pure functions of a recorded payload and nothing else.
// Perpetual swaps are named like BTC-USDT-SWAP and spot pairs like BTC-USDT (okx_inst_id in
// subscriptions.h). OKX counts perpetual sizes in contracts: every trade size is multiplied by the
// instrument's contract value ("ctVal") before the trade leaves here, so sizes downstream are base units.
#pragma once

#include "adapters/adapter.h"
#include "adapters/fill_spans.h"
#include "adapters/subscriptions.h"
#include "base/error.h"
#include "types/market.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::adapters::okx {

inline constexpr int kKlinePages = 15;
inline constexpr uint32_t kMaxFundingRows = 100;
inline constexpr std::string_view kPing = "ping";

// One trade row of a "data" array: "side" must be exactly "buy" or "sell"; size = "sz" x contract value.
std::optional<types::NormalizedTrade> parse_trade(const nlohmann::json& row, types::Market market,
                                                  const std::string& symbol, double contract_value);

// The OKX bar of a timeframe text ("1h" -> "1H", "1d" -> "1Dutc"); anything unknown asks for "1m".
std::string bar_of(std::string_view timeframe);

// The canonical symbol of an instrument the stream did not subscribe: "-SWAP" dropped, then every '-'.
std::string symbol_of_inst(std::string_view inst_id);

// The trades of one stream frame; `subs` maps instrument id -> canonical symbol and contract value.
// "pong", non-JSON text, acknowledgements, error events and other channels give nothing. A row that
// aggregates several fills ("count" above 1) is noted in `fills` when given.
Trades parse_stream_frame(std::string_view text, types::Market market, const StreamSymbolMap& subs,
                          FillSpans* fills = nullptr);

// REST answers; each reads its "data" (first row where one is meant).
// The metadata of an instruments answer: contract value "ctVal" on a swap (a negative one reads 0, and so
// does that of a swap not counted in its base coin: "ctType" inverse, or a "ctValCcy" other than the
// base), 1 on spot; no row: "okx: unknown <instrument id>".
Result<types::SymbolMeta> meta_of(const nlohmann::json& answer, types::Market market, const std::string& symbol);
types::OiPoint oi_of(const nlohmann::json& answer, const std::string& symbol, int64_t now_ms);
// The interval is the gap between "fundingTime" and "nextFundingTime" (8 h when it is none).
types::FundingPoint funding_of(const nlohmann::json& answer, const std::string& symbol, int64_t now_ms);

}  // namespace tw::adapters::okx
