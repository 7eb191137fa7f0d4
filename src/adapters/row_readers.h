// Readers of venue row lists, as pure functions. A trade-row reader applies the venue's row parser to
// every element of a JSON array in order and keeps what it gives; a row the parser cannot read is
// dropped silently and the rows after it are still read. A value that is not an array reads as no rows.
// The REST readers then keep only the trades within the bounds given to recent_trades; sorting, where
// wanted, is the operation's.
#pragma once

#include "adapters/adapter.h"
#include "types/market.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw::adapters {

// One venue's trade-row parser, with its context (market, symbol, contract size) bound in.
using RowParser = std::function<std::optional<types::NormalizedTrade>(const nlohmann::json& row)>;

// Every parsed row (the stream readers).
Trades read_trade_rows(const nlohmann::json& rows, const RowParser& parse);

// Bounds of a recent-trades answer: trades at or after `since_ms`; with `by_id` (OKX, Bitget) also only
// those whose id is greater than a positive `after_id` (ids compared as signed numbers).
struct RecentBounds {
  int64_t since_ms = 0;
  int64_t after_id = 0;
  bool by_id = false;

  static RecentBounds time(int64_t since_ms) { return {since_ms, 0, false}; }
  static RecentBounds time_and_id(int64_t since_ms, int64_t after_id) { return {since_ms, after_id, true}; }
};
Trades read_recent_rows(const nlohmann::json& rows, const RowParser& parse, RecentBounds bounds);

// Candle rows of the OKX and Bybit klines answers: one candle per element, none dropped: `t` element 0
// through iv, `o` `h` `l` `c` `v` elements 1 to 5 through fv; what a short or non-array row lacks reads 0;
// `tb`, `sv`, `stb` 0; elements beyond the sixth ignored.
std::vector<types::Candle> read_candle_rows(const nlohmann::json& rows);

// Funding rows, one point per element, none dropped; a missing key reads 0. Bybit: `ts` from
// "fundingRateTimestamp"; OKX: from "fundingTime"; both `rate` from "fundingRate", interval 8 h.
std::vector<types::FundingPoint> read_bybit_funding_rows(const nlohmann::json& rows, const std::string& symbol);
std::vector<types::FundingPoint> read_okx_funding_rows(const nlohmann::json& rows, const std::string& symbol);

}  // namespace tw::adapters
