// The Binance adapter: USD-M perpetual futures and spot, over Binance's public REST API and its
// combined aggregate-trade streams. Binance is the one venue that provides every optional operation.
// What the answers and frames mean is venue_binance_wire.h; this is the transport.
//
// Canonical symbols are Binance's own, so symbols pass unchanged; each is checked to be 1 to 32
// capitals and digits ("invalid symbol" otherwise) before it goes into an address, and every query
// value is percent-encoded.
//
// The perpetual exchange information lists every perpetual and is costly, so one answer is kept for
// ten minutes and serves every perpetual symbol_meta; its lock is held only to copy or replace it.
// Spot metadata is asked per symbol and never kept. The funding-interval list (/fapi/v1/fundingInfo) is
// kept for an hour; when it cannot be renewed the last list read serves, and before any was read the
// funding operations fail rather than state a rate at a guessed interval.
#pragma once

#include "adapters/funding_intervals.h"
#include "adapters/venue_adapter.h"
#include "adapters/venue_binance_wire.h"
#include "adapters/ws_session.h"
#include "base/clock.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tw::adapters::binance {

struct BinanceConfig {
  BinanceConfig();  // base addresses from tw::base::endpoint("binance.fapi", "binance.api", ...)

  std::string fapi_base;     // "https://fapi.binance.com"
  std::string spot_base;     // "https://api.binance.com"
  std::string fstream_base;  // "wss://fstream.binance.com"
  std::string stream_base;   // "wss://stream.binance.com:9443"
  int64_t idle_ms = 90'000;
  int64_t meta_ttl_ms = 600'000;
  ws::WsConfig ws;
  base::Clock* clock = nullptr;  // cache ages and stream pacing; null: the system clock
};

// The stream address of a socket: the perpetual or the spot stream host, then stream_path.
std::string stream_url(const BinanceConfig& config, types::Market market, const std::vector<std::string>& symbols);

class Binance final : public VenueAdapter {
 public:
  explicit Binance(std::shared_ptr<reliability::Rest> rest, BinanceConfig config = {});

  std::string map_symbol(types::Market, std::string_view symbol) const override { return std::string(symbol); }
  Async<types::SymbolMeta> symbol_meta(types::Market market, std::string symbol, reliability::Prio prio) override;
  boost::asio::awaitable<Result<void>> run_trade_stream(types::Market market, std::vector<std::string> symbols,
                                                        EventSender events) override;
  Async<Trades> recent_trades(types::Market market, std::string symbol, int64_t after_id, int64_t since_ms,
                              reliability::Prio prio) override;
  Async<Trades> recent_trades_until(types::Market market, std::string symbol, int64_t after_id, int64_t since_ms,
                                    int64_t to_id, reliability::Prio prio) override;
  Async<std::vector<types::Candle>> klines(std::string symbol, std::string interval, int64_t from_ms, int64_t to_ms,
                                           reliability::Prio prio) override;
  Async<std::vector<types::Candle>> spot_klines(std::string symbol, std::string interval, int64_t from_ms,
                                                int64_t to_ms, reliability::Prio prio) override;
  Async<types::OiPoint> open_interest(std::string symbol, reliability::Prio prio) override;
  Async<types::FundingPoint> funding_rate(std::string symbol, reliability::Prio prio) override;
  Async<std::vector<types::FundingPoint>> funding_history(std::string symbol, uint32_t limit,
                                                          reliability::Prio prio) override;
  Async<std::vector<types::OiPoint>> oi_history(std::string symbol, reliability::Prio prio) override;
  Async<std::optional<Positioning>> positioning(std::string symbol, reliability::Prio prio) override;
  Async<TradeWindow> trades_window(types::Market market, std::string symbol, int64_t from_ms, int64_t to_ms,
                                   uint32_t page_budget, reliability::Prio prio) override;
  Async<double> funding_interval_h(std::string symbol, reliability::Prio prio) override;

 private:
  Error refusal(std::string_view symbol) const override;
  boost::asio::awaitable<Result<nlohmann::json>> perp_exchange_info(reliability::Prio prio);
  boost::asio::awaitable<Result<nlohmann::json>> agg_page(types::Market market, std::string symbol,
                                                          std::string cursor, reliability::Prio prio);

  BinanceConfig config_;

  struct CachedInfo;
  mutable std::mutex cache_mutex_;
  std::shared_ptr<const CachedInfo> perp_info_;
  FundingIntervals funding_intervals_;
};

}  // namespace tw::adapters::binance
