// Bybit (exchange id 1): instrument metadata, REST history and the public trade stream of its v5
// market interface, for the perpetual ("linear" category) and the spot market. Nothing is signed.
// What the answers and frames mean is venue_bybit_wire.h; this is the transport.
#pragma once

#include "adapters/venue_adapter.h"
#include "adapters/venue_bybit_wire.h"
#include "adapters/ws_session.h"
#include "base/clock.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw::adapters::bybit {

struct BybitConfig {
  BybitConfig() {}

  std::string rest_base;       // empty: the "bybit.api" endpoint
  std::string ws_base;         // empty: the "bybit.ws" endpoint; the stream adds /v5/public/<category>
  base::Clock* clock = nullptr;  // paces the stream's timers; null: the system clock
  ws::WsConfig ws;
};

class Bybit final : public VenueAdapter {
 public:
  explicit Bybit(std::shared_ptr<reliability::Rest> rest, BybitConfig config = {});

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
  Async<std::vector<types::OiPoint>> oi_history(std::string symbol, reliability::Prio prio) override;

  // The stream's address for a market.
  std::string stream_url(types::Market market) const;
  std::string rest_base() const;
  std::string ws_base() const;

 private:
  // "result"."list" of the answer to a path (with query) on the REST host; not an array reads as [].
  Async<nlohmann::json> get_list(std::string path_and_query, reliability::Prio prio);

  BybitConfig config_;
};

}  // namespace tw::adapters::bybit
