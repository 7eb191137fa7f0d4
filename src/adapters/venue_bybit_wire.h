// Bybit's wire, read into the shared market types: pure functions of a recorded payload and nothing
// else. Bybit's symbols are the canonical ones. Its execution ids are texts without order, so trade ids
// are hashes (text_trade_id) that only recognise a trade seen twice; a trade the venue gives no id gets
// 0, leaving duplicates to the flow's own rule instead of one shared hash that would match every later
// id-less trade.
#pragma once

#include "adapters/adapter.h"
#include "adapters/ws_session.h"
#include "base/error.h"
#include "types/market.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::adapters::bybit {

inline constexpr std::string_view kPing = R"({"op":"ping"})";
inline constexpr int64_t kPingIntervalMs = 20'000;
inline constexpr int64_t kIdleMs = 60'000;
inline constexpr uint32_t kMaxFundingRows = 200;

// "linear" for the perpetual market, "spot" for spot.
std::string_view category(types::Market market);
// The interface's interval text ("1m" ... "1w") as Bybit's `interval` value; anything else gives "1".
std::string_view interval(std::string_view interval);

// One "publicTrade" row; nothing when it is not an object, "S" is not exactly "Buy" or "Sell", or "s"
// is not a text.
std::optional<types::NormalizedTrade> parse_trade(const nlohmann::json& row, types::Market market);
// The trades of one stream frame; acknowledgements, pongs and foreign topics give none, never replies.
ws::Parsed handle_frame(std::string_view text, types::Market market);
// The trade id of an execution id: its hash, or 0 when the venue gave none (missing, not a text, or empty).
int64_t exec_trade_id(const nlohmann::json& id);

// REST answers. "result"."list" of an answer; not an array reads as [].
nlohmann::json list_of(const nlohmann::json& answer);
// The first row of a list, or null.
const nlohmann::json& first_row(const nlohmann::json& list);
// The metadata of `symbol` from an instruments-info list; an empty list: "bybit: unknown <symbol>".
Result<types::SymbolMeta> meta_of(const nlohmann::json& list, const std::string& symbol);
// One recent-trade row ("side" must be a text; anything but "Buy" is a sell).
std::optional<types::NormalizedTrade> recent_trade(const nlohmann::json& row, types::Market market,
                                                   const std::string& symbol);
// Open interest and funding of a tickers row taken at `now_ms`; a funding interval that is not above 0
// reads 8 h.
types::OiPoint oi_of(const nlohmann::json& ticker, const std::string& symbol, int64_t now_ms);
types::FundingPoint funding_of(const nlohmann::json& ticker, const std::string& symbol, int64_t now_ms);
// Open-interest history rows, each priced at `mark` (Bybit gives no value per historical point).
std::vector<types::OiPoint> oi_history_of(const nlohmann::json& rows, const std::string& symbol, double mark);

}  // namespace tw::adapters::bybit
