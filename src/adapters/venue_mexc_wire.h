// MEXC's wire, read into the shared market types: pure functions of a recorded payload and nothing
// else. Contracts are named BTC_USDT. MEXC counts volumes in contracts: every deal size and open
// interest is multiplied by the contract's size ("contractSize") before it leaves here.
//
// A deal's id is left 0: the deals of the REST history carry no trade id, so a pushed deal's "i" is not
// taken either; on both roads a deal is known by its time, price, size, side and occurrence (IdlessIds),
// and a backfill that overlaps the stream reads as repeats.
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

inline constexpr std::string_view kMexcPing = R"({"method":"ping"})";

// Base, `separator`, quote of a canonical symbol, as split_quote splits it (BTCUSDT, "_" -> BTC_USDT).
std::string dash(std::string_view symbol, std::string_view separator);

// The MEXC contract name: XAGUSDT -> SILVER_USDT, US100USDT -> NAS100_USDT, else dash(symbol, "_").
std::string mexc_name(std::string_view symbol);

// One deal of a REST "data" array or a "push.deal" message: "T" must be 1 (taker bought) or 2 (taker
// sold); size = "v" (contracts) x contract size; `id` 0.
std::optional<types::NormalizedTrade> mexc_trade(const nlohmann::json& deal, const std::string& symbol,
                                                 double contract_size);

// The trades of one stream frame; `subs` maps contract name -> canonical symbol and contract size.
// Only "push.deal" messages carry trades; "data" may be one deal or an array of them. A push for a
// contract the stream did not subscribe, or holds no positive size for, is dropped.
Trades mexc_stream_frame(std::string_view text, const StreamSymbolMap& subs);

// The metadata of one contract from a detail answer. "data" is the contract itself when asked for one
// symbol; a list of contracts is also read, taking the one named `contract`. A contract settled in its
// base coin (inverse) has contract size 0: its size is counted in US dollars.
types::SymbolMeta mexc_meta_of(const nlohmann::json& answer, std::string_view contract, const std::string& symbol);

// Open interest of a ticker's "data" ("holdVol" contracts, priced at "fairPrice") taken at `now_ms`.
types::OiPoint mexc_oi_of(const nlohmann::json& ticker, const std::string& symbol, double contract_size,
                          int64_t now_ms);
// Funding of a funding-rate answer, with mark and index from the ticker's "data"; the interval is
// "collectCycle" hours, at least 1.
types::FundingPoint mexc_funding_of(const nlohmann::json& answer, const nlohmann::json& ticker,
                                    const std::string& symbol, int64_t now_ms);

}  // namespace tw::adapters::tier2
