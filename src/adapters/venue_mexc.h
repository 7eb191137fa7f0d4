// The MEXC adapter: USDT-margined perpetual contracts over MEXC's public contract REST API and its
// public contract WebSocket. MEXC is perpetual only here: spot requests are refused ("mexc spot",
// "mexc spot stream") or answered empty, and candles are not offered ("mexc klines"). What the answers
// and frames mean is venue_mexc_wire.h; this is the transport.
//
// Each contract's size is learnt from its metadata and kept by canonical symbol (ContractSizes). A size
// of 0 or below is never kept: the contract's deals and open interest are held back ("mexc: contract
// size unknown for BTCUSDT") and the next use asks the metadata again.
#pragma once

#include "adapters/contract_sizes.h"
#include "adapters/venue_adapter.h"
#include "adapters/venue_mexc_wire.h"
#include "adapters/ws_session.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

class Mexc final : public VenueAdapter {
 public:
  explicit Mexc(std::shared_ptr<reliability::Rest> rest, MexcConfig config = {});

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
  boost::asio::awaitable<Result<nlohmann::json>> get_path(std::string path_and_query, reliability::Prio prio);
  // The "data" value of the contract ticker (null when absent).
  boost::asio::awaitable<Result<nlohmann::json>> ticker(std::string symbol, reliability::Prio prio);

  MexcConfig config_;
  ContractSizes contract_sizes_;
};

}  // namespace tw::adapters::tier2
