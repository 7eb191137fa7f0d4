// The Bitget adapter: USDT-margined perpetuals (product type "USDT-FUTURES") and spot pairs over
// Bitget's public REST API (v2) and public WebSocket. It offers no candles and no histories. What the
// answers and frames mean is venue_bitget_wire.h; this is the transport.
#pragma once

#include "adapters/funding_intervals.h"
#include "adapters/venue_adapter.h"
#include "adapters/venue_bitget_wire.h"
#include "adapters/ws_session.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tw::adapters::tier2 {

struct BitgetConfig {
  BitgetConfig();  // base addresses from tw::base::endpoint("bitget.api" / "bitget.ws", ...)

  std::string rest_base;  // "https://api.bitget.com", no trailing '/'
  std::string ws_url;     // the public WebSocket, "wss://ws.bitget.com/v2/ws/public"
  int64_t ping_ms = 25'000;
  int64_t idle_ms = 70'000;
  ws::WsConfig ws;
  base::Clock* clock = nullptr;  // wall time of funding/open-interest answers and stream pacing; null: system
};

class Bitget final : public VenueAdapter {
 public:
  explicit Bitget(std::shared_ptr<reliability::Rest> rest, BitgetConfig config = {});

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
  // The contract's "fundInterval", kept an hour; a failed renewal keeps the last one read.
  Async<double> funding_interval_h(std::string symbol, reliability::Prio prio) override;

 private:
  boost::asio::awaitable<Result<nlohmann::json>> get_path(std::string path_and_query, reliability::Prio prio);

  BitgetConfig config_;
  FundingIntervals funding_intervals_;
};

}  // namespace tw::adapters::tier2
