// KuCoin's wire, read into the shared market types: pure functions of a recorded payload and nothing
// else. Spot pairs are named BTC-USDT, USDT-margined perpetual contracts XBTUSDTM.
//
// Perpetual sizes come in contracts: trade sizes are multiplied by the contract's multiplier before
// they leave here. KuCoin names trades by text ids; a perpetual trade's id is their hash
// (text_trade_id), so ids are not a sequence.
#pragma once

#include "adapters/adapter.h"
#include "adapters/subscriptions.h"
#include "base/error.h"
#include "types/market.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::adapters::tier2 {

inline constexpr double kKucoinTokenWeight = 3;
inline constexpr int64_t kKucoinMinPingInterval = 10'000;  // a smaller announced interval is raised to this
inline constexpr int64_t kKucoinPingLead = 2'000;          // keep-alives go this much before the interval
inline constexpr int64_t kKucoinMinKeepAlive = 8'000;
inline constexpr std::string_view kKucoinPing = R"({"id":"p","type":"ping"})";

// The spot name: BTCUSDT -> BTC-USDT.
std::string kucoin_spot_name(std::string_view symbol);
// The perpetual name: the base ("BTC" becomes "XBT"), the quote, then "M" (BTCUSDT -> XBTUSDTM).
std::string kucoin_perp_name(std::string_view symbol);

// The canonical symbol of a KuCoin name the stream did not subscribe: every '-' removed, one final 'M'
// removed, then "XBT" replaced by "BTC" (XBTUSDTM -> BTCUSDT, BTC-USDT -> BTCUSDT).
std::string kucoin_symbol_of(std::string_view name);

// One match of a REST "data" array or a stream message's "data": "side" must be "buy" or "sell"; the time
// is "time" (spot) or "ts" (perpetual) in nanoseconds; size = "size" x contract size. A perpetual match
// is known by the hash of its "tradeId" (the REST history carries it too); a spot match gets id 0: the
// spot REST history names no trade, so the stream's "tradeId" is not taken and both roads know a trade by
// its time, price, size, side and occurrence (IdlessIds), the overlap of a backfill reading as repeats.
std::optional<types::NormalizedTrade> kucoin_trade(const nlohmann::json& match, types::Market market,
                                                   const std::string& symbol, double contract_size);

// The trade of one stream frame ("type" "message"); `subs` maps KuCoin name -> canonical symbol and
// contract size. Welcome, ack, pong and non-JSON frames give nothing.
Trades kucoin_stream_frame(std::string_view text, types::Market market, const StreamSymbolMap& subs);

// Where a stream connects, from a bullet-public answer.
struct KucoinSocket {
  std::string url;               // endpoint?token=...&connectId=tw<ms>
  int64_t ping_interval_ms = 0;  // the announced interval, at least kKucoinMinPingInterval
};
KucoinSocket kucoin_socket_of(const nlohmann::json& answer, int64_t now_ms);
// How often the stream sends its keep-alive for an announced interval.
int64_t kucoin_keep_alive_ms(int64_t ping_interval_ms);

// REST answers. The metadata of the pair named `name` in a spot symbols answer; not listed: "kucoin
// spot: unknown <name>".
Result<types::SymbolMeta> kucoin_spot_meta_of(const nlohmann::json& answer, std::string_view name,
                                              const std::string& symbol);
// The metadata of a contract description ("data"): contract size "multiplier" (0 when it is no size).
types::SymbolMeta kucoin_perp_meta_of(const nlohmann::json& contract, const std::string& symbol);
// Open interest and funding of a contract description taken at `now_ms`; the next funding is `now_ms`
// plus the time left the answer gives.
types::OiPoint kucoin_oi_of(const nlohmann::json& contract, const std::string& symbol, int64_t now_ms);
types::FundingPoint kucoin_funding_of(const nlohmann::json& contract, const std::string& symbol, int64_t now_ms);

}  // namespace tw::adapters::tier2
