// The Bitget adapter: USDT-margined perpetuals (product type "USDT-FUTURES") and spot pairs over
// Bitget's public REST API (v2) and public WebSocket. Bitget names instruments by the canonical symbol
// itself and counts sizes in base units, so nothing is converted and nothing is cached. It offers no
// candles and no histories.
#pragma once

#include "adapters/adapter.h"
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

struct BitgetConfig {
  BitgetConfig();  // base addresses from tw::base::endpoint("bitget.api" / "bitget.ws", ...)

  std::string rest_base;  // "https://api.bitget.com", no trailing '/'
  std::string ws_url;     // the public WebSocket, "wss://ws.bitget.com/v2/ws/public"
  int64_t ping_ms = 25'000;
  int64_t idle_ms = 70'000;
  ws::WsConfig ws;
  base::Clock* clock = nullptr;  // wall time of funding/open-interest answers and stream pacing; null: system
};

// One trade row: "side" "buy" or "sell" (in any letter case: the venue's REST answers write "Buy");
// sizes as sent.
std::optional<types::NormalizedTrade> bitget_trade(const nlohmann::json& row, types::Market market,
                                                   const std::string& symbol);

// The trades of one stream frame: only "trade" channel frames whose "action" is "update".
Trades bitget_stream_frame(std::string_view text, types::Market market);

// The next 8-hour funding boundary (from the epoch) strictly after `now_ms`.
int64_t bitget_next_funding(int64_t now_ms);

class Bitget final : public ExchangeAdapter {
 public:
  explicit Bitget(std::shared_ptr<reliability::Rest> rest, BitgetConfig config = {});

  types::ExchangeId id() const override { return types::ExchangeId::Bitget; }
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
  bool id_sequenced() const override { return true; }

 private:
  boost::asio::awaitable<Result<nlohmann::json>> get(std::string path_and_query, reliability::Prio prio);
  base::Clock& clock() const;

  std::shared_ptr<reliability::Rest> rest_;
  BitgetConfig config_;
};

}  // namespace tw::adapters::tier2
