// The Gate adapter: spot pairs and USDT-settled futures contracts as the perpetual market, over Gate's
// public REST API (v4) and its spot and USDT-contract WebSockets. What the answers and frames mean is
// venue_gate_wire.h; this is the transport.
//
// Each contract's "quanto_multiplier" is learnt from its contract document and kept by canonical symbol
// (ContractSizes). A multiplier of 0 or below (or a failed request) is never kept: the contract's
// trades are held back ("gate: contract size unknown for BTCUSDT") and the next use asks again.
#pragma once

#include "adapters/contract_sizes.h"
#include "adapters/venue_adapter.h"
#include "adapters/venue_gate_wire.h"
#include "adapters/ws_session.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw::adapters::tier2 {

struct GateConfig {
  GateConfig();  // base addresses from tw::base::endpoint("gate.api" / "gate.ws" / "gate.futures_ws")

  std::string rest_base;       // "https://api.gateio.ws", no trailing '/'
  std::string spot_ws_url;     // "wss://api.gateio.ws/ws/v4/"
  std::string futures_ws_url;  // "wss://fx-ws.gateio.ws/v4/ws/usdt"
  int64_t ping_ms = 15'000;
  int64_t idle_ms = 60'000;
  ws::WsConfig ws;
  base::Clock* clock = nullptr;  // wall time of answers and subscribe messages, stream pacing; null: system
};

class Gate final : public VenueAdapter {
 public:
  explicit Gate(std::shared_ptr<reliability::Rest> rest, GateConfig config = {});

  std::string map_symbol(types::Market market, std::string_view symbol) const override;
  Async<types::SymbolMeta> symbol_meta(types::Market market, std::string symbol, reliability::Prio prio) override;
  boost::asio::awaitable<Result<void>> run_trade_stream(types::Market market, std::vector<std::string> symbols,
                                                        EventSender events) override;
  // The latest 1,000 trades at or after `since_ms`, oldest first; `after_id` unused.
  Async<Trades> recent_trades(types::Market market, std::string symbol, int64_t after_id, int64_t since_ms,
                              reliability::Prio prio) override;
  // Fails with "gate klines: not supported on this venue".
  Async<std::vector<types::Candle>> klines(std::string symbol, std::string interval, int64_t from_ms, int64_t to_ms,
                                           reliability::Prio prio) override;
  Async<types::OiPoint> open_interest(std::string symbol, reliability::Prio prio) override;
  Async<types::FundingPoint> funding_rate(std::string symbol, reliability::Prio prio) override;

  // The futures contract document of a canonical symbol, as the venue answers it.
  Async<nlohmann::json> contract(std::string symbol, reliability::Prio prio);
  // The cached contract size of a canonical symbol, if any.
  std::optional<double> cached_contract_size(const std::string& symbol) const;

 private:
  boost::asio::awaitable<Result<nlohmann::json>> get_path(std::string path_and_query, reliability::Prio prio);

  GateConfig config_;
  ContractSizes contract_sizes_;
};

}  // namespace tw::adapters::tier2
