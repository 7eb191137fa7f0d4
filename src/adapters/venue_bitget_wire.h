// Bitget's wire, read into the shared market types: pure functions of a recorded payload and nothing
// else. Bitget names instruments by the canonical symbol itself and counts sizes in base units, so
// nothing is converted.
#pragma once

#include "adapters/adapter.h"
#include "base/error.h"
#include "types/market.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::adapters::tier2 {

inline constexpr std::string_view kBitgetProduct = "USDT-FUTURES";
inline constexpr std::string_view kBitgetPing = "ping";

// One trade row: "side" "buy" or "sell" (in any letter case: the venue's REST answers write "Buy");
// sizes as sent.
std::optional<types::NormalizedTrade> bitget_trade(const nlohmann::json& row, types::Market market,
                                                   const std::string& symbol);

// The trades of one stream frame: only "trade" channel frames whose "action" is "update".
Trades bitget_stream_frame(std::string_view text, types::Market market);

// The next funding boundary of an `interval_h`-hour contract (from the epoch) strictly after `now_ms`.
int64_t bitget_next_funding(int64_t now_ms, double interval_h = 8);
// A contract's funding interval: "fundInterval" hours of the first "data" row of a contracts answer;
// none when it is no positive number.
std::optional<double> bitget_fund_interval(const nlohmann::json& answer);

// The metadata of the first "data" row of a spot symbols or a contracts answer (precisions as decimal
// places on spot; place and end step on the perpetual); no row: "bitget: unknown <symbol>".
Result<types::SymbolMeta> bitget_meta_of(const nlohmann::json& answer, types::Market market,
                                         const std::string& symbol);
// Open interest and funding of a ticker answer taken at `now_ms`.
types::OiPoint bitget_oi_of(const nlohmann::json& answer, const std::string& symbol, int64_t now_ms);
// Funding of a ticker answer of a contract settling every `interval_h` hours.
types::FundingPoint bitget_funding_of(const nlohmann::json& answer, const std::string& symbol, int64_t now_ms,
                                      double interval_h = 8);

}  // namespace tw::adapters::tier2
