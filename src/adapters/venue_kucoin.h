// The KuCoin adapter: spot pairs over KuCoin's spot REST API and USDT-margined perpetual contracts over
// its futures REST API, with one trade stream per market. It offers no candles ("kucoin klines"). What
// the answers and frames mean is venue_kucoin_wire.h; this is the transport.
//
// A stream needs a connection token first: a POST to "/api/v1/bullet-public" of the market's REST API
// answers with the WebSocket endpoint, the token and the keep-alive interval. The token is asked anew
// for every stream call; the request takes weight 3 of the KuCoin budget and is sent once, without the
// gateway's retries.
//
// Each contract's multiplier is learnt from its description and kept by canonical symbol
// (ContractSizes). A multiplier of 0 or below is never kept: the contract's trades are held back
// ("kucoin: contract size unknown for BTCUSDT") and the next use asks the description again. A trade
// without a text id is numbered by its content and its occurrence (IdlessIds).
#pragma once

#include "adapters/contract_sizes.h"
#include "adapters/venue_adapter.h"
#include "adapters/venue_kucoin_wire.h"
#include "adapters/ws_session.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tw::net {
class HttpClient;
}

namespace tw::adapters::tier2 {

struct KucoinConfig {
  KucoinConfig();  // base addresses from tw::base::endpoint("kucoin.api" / "kucoin.futures", ...)

  std::string spot_base;     // the spot REST API, "https://api.kucoin.com", no trailing '/'
  std::string futures_base;  // the futures REST API, "https://api-futures.kucoin.com"
  int64_t idle_ms = 60'000;
  ws::WsConfig ws;
  base::Clock* clock = nullptr;  // wall time of answers, connect ids and stream pacing; null: system
  // The client of the token request; null: one of the adapter's own, made on first use.
  std::shared_ptr<net::HttpClient> http;
};

class Kucoin final : public VenueAdapter {
 public:
  explicit Kucoin(std::shared_ptr<reliability::Rest> rest, KucoinConfig config = {});
  ~Kucoin() override;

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

  // The cached multiplier of a canonical symbol, if any.
  std::optional<double> cached_contract_size(const std::string& symbol) const;

  // The connection-token step of a stream of this market: fails on a network error or a body that is
  // not JSON, before any connection is made.
  boost::asio::awaitable<Result<KucoinSocket>> token(types::Market market, reliability::Prio prio);

 private:
  // The "data" value of the perpetual contract's description (null when absent).
  boost::asio::awaitable<Result<nlohmann::json>> contract(std::string symbol, reliability::Prio prio);
  Result<std::shared_ptr<net::HttpClient>> http_client();

  KucoinConfig config_;
  ContractSizes contract_sizes_;
  std::mutex http_mutex_;
  std::shared_ptr<net::HttpClient> http_;
};

}  // namespace tw::adapters::tier2
