// The OKX adapter: perpetual swaps (instrument ids like BTC-USDT-SWAP) and spot pairs (BTC-USDT) over
// OKX's public REST API and public WebSocket.
//
// OKX counts perpetual sizes in contracts. Every instrument's contract value ("ctVal") is learnt from
// its metadata and cached by instrument id, and every trade size is multiplied by it before the trade
// leaves the adapter, so downstream sizes are always base units. A contract value that is no size (0,
// negative, unreadable) is never cached and a failed metadata request caches nothing: the swap's trades
// are then held back ("okx: contract size unknown for BTCUSDT") and the next use asks again.
// The cache's lock is held for one lookup or insertion only, never across a network wait.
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

namespace tw::adapters::okx {

struct OkxConfig {
  OkxConfig();  // base addresses from tw::base::endpoint("okx.api" / "okx.ws", ...)

  std::string rest_base;  // "https://www.okx.com", no trailing '/'
  std::string ws_url;     // the public WebSocket, "wss://ws.okx.com:8443/ws/v5/public"
  int64_t ping_ms = 20'000;
  int64_t idle_ms = 60'000;
  ws::WsConfig ws;
  base::Clock* clock = nullptr;  // paces the stream; null: the system clock
};

// One trade row of a "data" array: "side" must be exactly "buy" or "sell"; size = "sz" x contract value.
std::optional<types::NormalizedTrade> parse_trade(const nlohmann::json& row, types::Market market,
                                                  const std::string& symbol, double contract_value);

// The OKX bar of a timeframe text ("1h" -> "1H", "1d" -> "1Dutc"); anything unknown asks for "1m".
std::string bar_of(std::string_view timeframe);

// The canonical symbol of an instrument the stream did not subscribe: "-SWAP" dropped, then every '-'.
std::string symbol_of_inst(std::string_view inst_id);

// The trades of one stream frame; `subs` maps instrument id -> canonical symbol and contract value.
// "pong", non-JSON text, acknowledgements, error events and other channels give nothing.
Trades parse_stream_frame(std::string_view text, types::Market market, const StreamSymbolMap& subs);

inline constexpr int kKlinePages = 15;

class Okx final : public ExchangeAdapter {
 public:
  explicit Okx(std::shared_ptr<reliability::Rest> rest, OkxConfig config = {});

  static std::string inst(bool spot, std::string_view symbol);

  types::ExchangeId id() const override { return types::ExchangeId::Okx; }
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
  Async<std::vector<types::FundingPoint>> funding_history(std::string symbol, uint32_t limit,
                                                          reliability::Prio prio) override;
  bool id_sequenced() const override { return true; }

  // The cached contract value of an instrument id, if any (tests and callers that only peek).
  std::optional<double> cached_contract_value(const std::string& inst_id) const;

 private:
  boost::asio::awaitable<Result<nlohmann::json>> get(std::string path_and_query, reliability::Prio prio);
  // The cached value, asking the metadata first when there is none; 1 for spot; unknown is an error.
  boost::asio::awaitable<Result<double>> contract_value_for(types::Market market, std::string symbol,
                                                           reliability::Prio prio);

  std::shared_ptr<reliability::Rest> rest_;
  OkxConfig config_;
  ContractSizes contract_values_;
};

}  // namespace tw::adapters::okx
