// The MEXC adapter: USDT-margined perpetual contracts (BTC_USDT) over MEXC's public contract REST API and
// its public contract WebSocket. MEXC is perpetual only here: spot requests are refused ("mexc spot",
// "mexc spot stream") or answered empty, and candles are not offered ("mexc klines").
//
// MEXC counts volumes in contracts. Each contract's size (base units per contract, "contractSize") is
// learnt from its metadata and cached by canonical symbol, and every trade size and open interest is
// multiplied by it before it leaves the adapter. A contract size of 0 or below is never cached: the
// contract's deals and open interest are held back ("mexc: contract size unknown for BTCUSDT") and the
// next use asks the metadata again. The cache's lock is held for one lookup or insertion only, never
// across a network wait.
//
// A deal's id is the venue's "i" where the frame carries one (the live array form of push.deal); a deal
// without one is numbered by its content and its occurrence (IdlessIds).
#pragma once

#include "adapters/adapter.h"
#include "adapters/contract_sizes.h"
#include "adapters/subscriptions.h"
#include "adapters/ws_session.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw::reliability {
class Rest;
}

namespace tw::adapters::tier2 {

struct MexcConfig {
  MexcConfig();  // base addresses from tw::base::endpoint("mexc.api" / "mexc.ws", ...)

  std::string rest_base;  // the public contract REST API, "https://contract.mexc.com", no trailing '/'
  std::string ws_url;     // the public contract WebSocket, "wss://contract.mexc.com/edge"
  int64_t ping_ms = 15'000;
  int64_t idle_ms = 60'000;
  ws::WsConfig ws;
  base::Clock* clock = nullptr;  // wall time of funding/open-interest answers and stream pacing; null: system
};

// Base, `separator`, quote of a canonical symbol, as split_quote splits it (BTCUSDT, "_" -> BTC_USDT).
std::string dash(std::string_view symbol, std::string_view separator);

// The MEXC contract name: XAGUSDT -> SILVER_USDT, US100USDT -> NAS100_USDT, else dash(symbol, "_").
std::string mexc_name(std::string_view symbol);

// One deal of a REST "data" array or a "push.deal" message: "T" must be 1 (taker bought) or 2 (taker
// sold); size = "v" (contracts) x contract size; `id` 0. The deals of the REST history carry no trade id,
// so a pushed deal's "i" is not taken either: on both roads a deal is known by its time, price, size,
// side and occurrence (IdlessIds), and a backfill that overlaps the stream reads as repeats.
std::optional<types::NormalizedTrade> mexc_trade(const nlohmann::json& deal, const std::string& symbol,
                                                 double contract_size);

// The trades of one stream frame; `subs` maps contract name -> canonical symbol and contract size.
// Only "push.deal" messages carry trades; "data" may be one deal or an array of them. A push for a
// contract the stream did not subscribe, or holds no positive size for, is dropped.
Trades mexc_stream_frame(std::string_view text, const StreamSymbolMap& subs);

// The metadata of one contract from a detail answer. "data" is the contract itself when asked for one
// symbol; a list of contracts is also read, taking the one named `contract`.
types::SymbolMeta mexc_meta_of(const nlohmann::json& answer, std::string_view contract, const std::string& symbol);

class Mexc final : public ExchangeAdapter {
 public:
  explicit Mexc(std::shared_ptr<reliability::Rest> rest, MexcConfig config = {});

  types::ExchangeId id() const override { return types::ExchangeId::Mexc; }
  bool supports(types::Market market) const override { return market == types::Market::Perp; }
  std::string map_symbol(types::Market market, std::string_view symbol) const override;
  Async<types::SymbolMeta> symbol_meta(types::Market market, std::string symbol, reliability::Prio prio) override;
  boost::asio::awaitable<Result<void>> run_trade_stream(types::Market market, std::vector<std::string> symbols,
                                                        EventSender events) override;
  Async<Trades> recent_trades(types::Market market, std::string symbol, int64_t after_id, int64_t since_ms,
                              reliability::Prio prio) override;
  Async<std::vector<types::Candle>> klines(std::string symbol, std::string interval, int64_t from_ms, int64_t to_ms,
                                           reliability::Prio prio) override;
  Async<types::OiPoint> open_interest(std::string symbol, reliability::Prio prio) override;
  Async<types::FundingPoint> funding_rate(std::string symbol, reliability::Prio prio) override;

  // The cached contract size of a canonical symbol, if any.
  std::optional<double> cached_contract_size(const std::string& symbol) const;

 private:
  boost::asio::awaitable<Result<nlohmann::json>> get(std::string path_and_query, reliability::Prio prio);
  // The "data" value of the contract ticker (null when absent).
  boost::asio::awaitable<Result<nlohmann::json>> ticker(std::string symbol, reliability::Prio prio);
  base::Clock& clock() const;

  std::shared_ptr<reliability::Rest> rest_;
  MexcConfig config_;
  ContractSizes contract_sizes_;
};

}  // namespace tw::adapters::tier2
