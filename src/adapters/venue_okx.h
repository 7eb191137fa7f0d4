// The OKX adapter: perpetual swaps and spot pairs over OKX's public REST API and public WebSocket.
// What the answers and frames mean is venue_okx_wire.h; this is the transport.
//
// Every swap's contract value is learnt from its metadata and kept by canonical symbol (ContractSizes):
// a contract value that is no size (0, negative, unreadable) is never kept and a failed metadata
// request keeps nothing, so the swap's trades are held back ("okx: contract size unknown for BTCUSDT")
// and the next use asks again.
//
// A streamed row may hold several fills of one taker order (FillSpans); the latest-trades page lists
// them one by one, and those a streamed row already counted are left out of its answer.
#pragma once

#include "adapters/contract_sizes.h"
#include "adapters/fill_spans.h"
#include "adapters/venue_adapter.h"
#include "adapters/venue_okx_wire.h"
#include "adapters/ws_session.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

class Okx final : public VenueAdapter {
 public:
  explicit Okx(std::shared_ptr<reliability::Rest> rest, OkxConfig config = {});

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

  // The kept contract value of a swap by canonical symbol, if any.
  std::optional<double> cached_contract_size(const std::string& symbol) const;

 private:
  boost::asio::awaitable<Result<nlohmann::json>> get_path(std::string path_and_query, reliability::Prio prio);

  OkxConfig config_;
  ContractSizes contract_sizes_;
  // The fills each streamed row stands for, so a latest-trades page does not count them again.
  std::shared_ptr<FillSpans> streamed_fills_ = std::make_shared<FillSpans>();
};

}  // namespace tw::adapters::okx
