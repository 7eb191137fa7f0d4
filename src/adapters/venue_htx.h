// The HTX adapter: spot pairs and USDT-margined linear swaps as the perpetual market, over HTX's public
// spot and linear-swap REST APIs and their two public WebSockets. What the answers and frames mean is
// venue_htx_wire.h; this is the transport.
//
// Each contract's size is learnt from its metadata and kept by canonical symbol (ContractSizes). A size
// of 0 or below (or a failed metadata request) is never kept: the contract's trades are held back
// ("htx: contract size unknown for BTCUSDT") and the next use asks again. Decompression of the stream's
// frames is capped: a frame that would inflate past the cap, or does not inflate at all, is skipped and
// counted, and the stream goes on.
#pragma once

#include "adapters/contract_sizes.h"
#include "adapters/venue_adapter.h"
#include "adapters/venue_htx_wire.h"
#include "adapters/ws_session.h"
#include "base/gzip.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw::adapters::tier2 {

struct HtxConfig {
  HtxConfig();  // base addresses from tw::base::endpoint("htx.api" / "htx.swap_api" / "htx.ws" / "htx.swap_ws")

  std::string spot_rest_base;  // "https://api.huobi.pro", no trailing '/'
  std::string swap_rest_base;  // "https://api.hbdm.com"
  std::string spot_ws_url;     // "wss://api.huobi.pro/ws"
  std::string swap_ws_url;     // "wss://api.hbdm.com/linear-swap-ws"
  int64_t idle_ms = 60'000;
  size_t max_inflated_bytes = base::kInflateDefaultCap;  // 8 MiB; a frame inflating past this is skipped
  ws::WsConfig ws;
  base::Clock* clock = nullptr;  // wall time of funding/open-interest answers and stream pacing; null: system
};

class Htx final : public VenueAdapter {
 public:
  explicit Htx(std::shared_ptr<reliability::Rest> rest, HtxConfig config = {});

  // Spot: the symbol in lower case; perpetual: base-quote (split_quote), FOO -> FOO-USDT.
  std::string map_symbol(types::Market market, std::string_view symbol) const override;
  Async<types::SymbolMeta> symbol_meta(types::Market market, std::string symbol, reliability::Prio prio) override;
  boost::asio::awaitable<Result<void>> run_trade_stream(types::Market market, std::vector<std::string> symbols,
                                                        EventSender events) override;
  // The latest 2,000 (spot) or 300 (perpetual) trades at or after `since_ms`, oldest first; `after_id` unused.
  Async<Trades> recent_trades(types::Market market, std::string symbol, int64_t after_id, int64_t since_ms,
                              reliability::Prio prio) override;
  // Fails with "htx klines: not supported on this venue".
  Async<std::vector<types::Candle>> klines(std::string symbol, std::string interval, int64_t from_ms, int64_t to_ms,
                                           reliability::Prio prio) override;
  Async<types::OiPoint> open_interest(std::string symbol, reliability::Prio prio) override;
  Async<types::FundingPoint> funding_rate(std::string symbol, reliability::Prio prio) override;

  // The cached contract size of a canonical symbol, if any.
  std::optional<double> cached_contract_size(const std::string& symbol) const;
  // Binary frames skipped since start: corrupt, or inflating past the cap.
  uint64_t skipped_frames() const { return skipped_frames_->load(); }

 private:
  HtxConfig config_;
  ContractSizes contract_sizes_;
  std::shared_ptr<std::atomic<uint64_t>> skipped_frames_ = std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace tw::adapters::tier2
