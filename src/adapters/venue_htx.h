// The HTX adapter: spot pairs (venue code btcusdt) and USDT-margined linear swaps as the perpetual
// market (contract code BTC-USDT), over HTX's public spot and linear-swap REST APIs and their two
// public WebSockets.
//
// Linear-swap rows count sizes in contracts. Each contract's size is learnt from its metadata and cached
// by canonical symbol; a perpetual row without "quantity" (base units) is converted with it before the
// trade leaves the adapter. A contract size of 0 or below (or a failed metadata request) is never
// cached: the contract's trades are held back ("htx: contract size unknown for BTCUSDT") and the next
// use asks again. The cache's lock is held for one lookup or insertion only, never across a network wait.
//
// Every market frame arrives as a gzip member in a binary frame. Decompression is capped: a frame that
// would inflate past the cap, or does not inflate at all, is skipped and counted, and the stream goes
// on. The server drives the keep-alive with {"ping":n}, answered with {"pong":n}.
#pragma once

#include "adapters/adapter.h"
#include "adapters/contract_sizes.h"
#include "adapters/subscriptions.h"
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

namespace tw::reliability {
class Rest;
}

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

// One trade row of a REST batch or a stream tick. "direction" must be exactly "buy" or "sell". Size: spot
// "amount"; perpetual "quantity" when present, else "amount" x `contract_size`. Id: "tradeId", else
// "trade-id" (the spot REST answers' name for it), else "id".
std::optional<types::NormalizedTrade> htx_trade(const nlohmann::json& row, types::Market market,
                                                const std::string& symbol, double contract_size);

// What one stream message gives: a {"ping":v} gets the reply {"pong":v} and no trades; a message whose
// "ch" names a trade channel gives the rows of "tick"."data". `subs` maps venue code -> canonical symbol
// and contract size; a code missing there reads as itself in upper case without '-', contract size 1.
ws::Parsed htx_stream_message(std::string_view text, types::Market market, const StreamSymbolMap& subs);

// The text of one binary frame: a gzip member inflated to at most `max_out` bytes; nullopt when it does
// not inflate within that.
std::optional<std::string> htx_inflate_frame(std::string_view bytes, size_t max_out);

class Htx final : public ExchangeAdapter {
 public:
  explicit Htx(std::shared_ptr<reliability::Rest> rest, HtxConfig config = {});

  types::ExchangeId id() const override { return types::ExchangeId::Htx; }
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
  boost::asio::awaitable<Result<nlohmann::json>> get(const std::string& base, std::string path_and_query,
                                                     reliability::Prio prio);
  base::Clock& clock() const;

  std::shared_ptr<reliability::Rest> rest_;
  HtxConfig config_;
  ContractSizes contract_sizes_;
  std::shared_ptr<std::atomic<uint64_t>> skipped_frames_ = std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace tw::adapters::tier2
