// Binance's wire, read into the shared market types. Pure functions: no input or output, no state.
// Binance writes most numbers as JSON texts; every reader here takes texts and numbers alike, and a
// missing or unreadable value reads 0 (integers through iv, floats through fv).
#pragma once

#include "adapters/adapter.h"
#include "base/error.h"
#include "types/market.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::adapters::binance {

// One aggregate-trade event (the "data" of a combined-stream frame): "s" must be a text and "m" a
// bool, else nothing (acknowledgements and other events). The symbol is taken as sent.
std::optional<types::NormalizedTrade> parse_agg_trade(const nlohmann::json& event, types::Market market);

// The metadata of `symbol` from an exchange-information answer: the first "symbols" entry of that
// name; tick, step and minimum notional from its filters; contract size 1. Unlisted: "binance: unknown
// symbol " + symbol.
Result<types::SymbolMeta> meta_from(const nlohmann::json& answer, const std::string& symbol);

// The trades of one stream frame: a JSON object with a "data" member holding an aggregate trade gives
// that trade; anything else (non-JSON, acknowledgements, bare events) gives none. Called for every
// frame of the trade stream: frames of Binance's usual shape take simdjson's on-demand reader, the rest a full
// JSON reader, with the same result (venue_binance_wire_frame.h).
Trades parse_stream_frame(std::string_view text, types::Market market);

// REST answers. A value that is not an array reads as no rows; a row of the wrong shape reads as all
// fields missing.
// Aggregate-trade rows, carrying the requested symbol and market.
Trades read_agg_trade_rows(const nlohmann::json& rows, const std::string& symbol, types::Market market);
// Kline rows: [0] open time, [1..5] o h l c v, [9] taker-buy volume.
std::vector<types::Candle> read_kline_rows(const nlohmann::json& rows);
// Funding-history rows ("fundingTime", "fundingRate", "markPrice") of a symbol settling every
// `interval_h` hours, no prediction.
std::vector<types::FundingPoint> read_funding_rows(const nlohmann::json& rows, const std::string& symbol,
                                                   double interval_h = 8);
// Open-interest-history rows ("timestamp", "sumOpenInterest", "sumOpenInterestValue").
std::vector<types::OiPoint> read_oi_hist_rows(const nlohmann::json& rows, const std::string& symbol);

// Open interest ("openInterest" of the open-interest answer, priced at the premium index's
// "markPrice") and funding (the premium index, of a symbol settling every `interval_h` hours; the
// prediction the last rate) at `now_ms`.
types::OiPoint oi_of(const nlohmann::json& open_interest, const nlohmann::json& premium, const std::string& symbol,
                     int64_t now_ms);
types::FundingPoint funding_of(const nlohmann::json& premium, const std::string& symbol, int64_t now_ms,
                               double interval_h = 8);
// The first row of a ratio answer, read as one ratio; anything missing reads 0.
double first_ratio(const nlohmann::json& rows, std::string_view key);

// Symbols and addresses. A symbol is 1 to 32 characters, each A-Z or 0-9.
bool valid_symbol(std::string_view symbol);
// RFC 3986 percent-encoding of a query value (everything but unreserved characters).
std::string query_value(std::string_view value);
// The path and query of a stream socket after its host: "/market/stream?streams=" (perpetual) or
// "/stream?streams=" (spot), then "<symbol lower-cased>@aggTrade" per symbol joined by '/'.
std::string stream_path(types::Market market, const std::vector<std::string>& symbols);

// Request weights on Binance's budget, and the paging of the histories.
inline constexpr double kWeightExchangeInfoPerp = 10;
inline constexpr double kWeightExchangeInfoSpot = 20;
inline constexpr double kWeightAggTradesPerp = 20;
inline constexpr double kWeightAggTradesSpot = 4;
inline constexpr double kWeightKlinesPerp = 10;
inline constexpr double kWeightKlinesSpot = 2;
inline constexpr size_t kAggTradePage = 1000;
inline constexpr int kRecentTradePages = 30;
inline constexpr int kOiHistoryPages = 18;
inline constexpr size_t kOiHistoryFullPage = 400;
// The error of a symbol refused before any request.
inline constexpr std::string_view kInvalidSymbol = "invalid symbol";

}  // namespace tw::adapters::binance
