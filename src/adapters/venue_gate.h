// The Gate adapter: spot pairs and USDT-settled futures contracts as the perpetual market, both named
// BASE_QUOTE (BTC_USDT), over Gate's public REST API (v4) and its spot and USDT-contract WebSockets.
//
// Futures rows count sizes in signed contracts (negative: the taker sold). Each contract's
// "quanto_multiplier" is learnt from its contract document and cached by canonical symbol, and every
// futures size is multiplied by it before the trade leaves the adapter. A multiplier of 0 or below (or a
// failed request) is never cached: the contract's trades are held back ("gate: contract size unknown for
// BTCUSDT") and the next use asks again. The cache's lock is held for one lookup or insertion only,
// never across a network wait.
//
// Gate writes times in seconds in some places (funding, subscribe messages, futures rows without
// "create_time_ms") and in fractional milliseconds in others; everything leaves here in whole ms.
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

// The venue code of a canonical symbol, for both markets: US100USDT -> NAS100_USDT, else base_quote
// (split_quote), FOO -> FOO_USDT.
std::string gate_code(std::string_view symbol);

// A spot trade row: "side" exactly "buy" or "sell"; time "create_time_ms" (fractional ms, truncated).
std::optional<types::NormalizedTrade> gate_spot_trade(const nlohmann::json& row, const std::string& symbol);
// A futures trade row: "size" a non-zero number of contracts (a number or numeric text), its sign the
// side; time "create_time_ms", else "create_time" in seconds.
std::optional<types::NormalizedTrade> gate_futures_trade(const nlohmann::json& row, const std::string& symbol,
                                                         double contract_size);

// The trades of one stream message: only "update" events of the stream's trades channel. `subs` maps venue
// code -> canonical symbol and contract size; a code missing there reads as itself without '_', size 1.
Trades gate_stream_message(std::string_view text, types::Market market, const StreamSymbolMap& subs);

// The client keep-alive: {"channel":"futures.ping" or "spot.ping","time":0}.
std::string gate_ping_text(types::Market market);

class Gate final : public ExchangeAdapter {
 public:
  explicit Gate(std::shared_ptr<reliability::Rest> rest, GateConfig config = {});

  types::ExchangeId id() const override { return types::ExchangeId::Gate; }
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
  bool id_sequenced() const override { return true; }

  // The futures contract document of a canonical symbol, as the venue answers it.
  Async<nlohmann::json> contract(std::string symbol, reliability::Prio prio);
  // The cached contract size of a canonical symbol, if any.
  std::optional<double> cached_contract_size(const std::string& symbol) const;

 private:
  boost::asio::awaitable<Result<nlohmann::json>> get(std::string path_and_query, reliability::Prio prio);
  base::Clock& clock() const;

  std::shared_ptr<reliability::Rest> rest_;
  GateConfig config_;
  ContractSizes contract_sizes_;
};

}  // namespace tw::adapters::tier2
