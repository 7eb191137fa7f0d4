// Bybit (exchange id 1): instrument metadata, REST history and the public trade stream of its v5
// market interface, for the perpetual ("linear" category) and the spot market. Nothing is signed.
//
// Bybit's symbols are the canonical ones. Its execution ids are texts without order, so trade ids are
// hashes (text_trade_id) that only recognise a trade seen twice; a trade the venue gives no id gets 0,
// leaving duplicates to the flow's own rule instead of one shared hash that would match every later
// id-less trade.
#pragma once

#include "adapters/adapter.h"
#include "adapters/ws_session.h"
#include "base/clock.h"
#include "reliability/limiter.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::adapters::bybit {

inline constexpr size_t kSymbolsPerSubscribe = 10;
inline constexpr std::string_view kPing = R"({"op":"ping"})";
inline constexpr int64_t kPingIntervalMs = 20'000;
inline constexpr int64_t kIdleMs = 60'000;

// "linear" for the perpetual market, "spot" for spot.
std::string_view category(types::Market market);
// The interface's interval text ("1m" ... "1w") as Bybit's `interval` value; anything else gives "1".
std::string_view interval(std::string_view interval);
// {"args":["publicTrade.<symbol>",...],"op":"subscribe"} per group of 10 symbols, in list order.
std::vector<std::string> subscribe_messages(const std::vector<std::string>& symbols);
// One "publicTrade" row; nothing when it is not an object, "S" is not exactly "Buy" or "Sell", or "s"
// is not a text.
std::optional<types::NormalizedTrade> parse_trade(const nlohmann::json& row, types::Market market);
// The trades of one stream frame; acknowledgements, pongs and foreign topics give none, never replies.
ws::Parsed handle_frame(std::string_view text, types::Market market);
// The trade id of an execution id: its hash, or 0 when the venue gave none (missing, not a text, or empty).
int64_t exec_trade_id(const nlohmann::json& id);

struct BybitConfig {
  BybitConfig() {}

  std::string rest_base;       // empty: the "bybit.api" endpoint
  std::string ws_base;         // empty: the "bybit.ws" endpoint; the stream adds /v5/public/<category>
  base::Clock* clock = nullptr;  // paces the stream's timers; null: the system clock
  ws::WsConfig ws;
};

class Bybit final : public ExchangeAdapter {
 public:
  explicit Bybit(std::shared_ptr<reliability::Rest> rest, BybitConfig config = {});

  types::ExchangeId id() const override { return types::ExchangeId::Bybit; }
  bool supports(types::Market market) const override;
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

  std::shared_ptr<reliability::Rest> rest_;
  BybitConfig config_;
};

}  // namespace tw::adapters::bybit
