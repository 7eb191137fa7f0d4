// The KuCoin adapter: spot pairs (BTC-USDT) over KuCoin's spot REST API and USDT-margined perpetual
// contracts (XBTUSDTM) over its futures REST API, with one trade stream per market. It offers no candles
// ("kucoin klines").
//
// A stream needs a connection token first: a POST to "/api/v1/bullet-public" of the market's REST API
// answers with the WebSocket endpoint, the token and the keep-alive interval. The token is asked anew
// for every stream call; the request takes weight 3 of the KuCoin budget and is sent once, without the
// gateway's retries.
//
// Perpetual sizes come in contracts. Each contract's multiplier (base units per contract) is learnt from
// its description and cached by canonical symbol; trade sizes are multiplied by it before they leave the
// adapter. A multiplier of 0 or below is never cached: the contract's trades are held back ("kucoin:
// contract size unknown for BTCUSDT") and the next use asks the description again. The cache's lock is
// held for one lookup or insertion only.
//
// KuCoin names trades by text ids; a trade's id is their hash (text_trade_id), so ids are not a sequence.
// A trade without a text id is numbered by its content and its occurrence (IdlessIds).
#pragma once

#include "adapters/adapter.h"
#include "adapters/contract_sizes.h"
#include "adapters/subscriptions.h"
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

namespace tw::reliability {
class Rest;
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

inline constexpr double kKucoinTokenWeight = 3;
inline constexpr int64_t kKucoinMinPingInterval = 10'000;  // a smaller announced interval is raised to this
inline constexpr int64_t kKucoinPingLead = 2'000;          // keep-alives go this much before the interval
inline constexpr int64_t kKucoinMinKeepAlive = 8'000;

// The spot name: BTCUSDT -> BTC-USDT.
std::string kucoin_spot_name(std::string_view symbol);

// The canonical symbol of a KuCoin name the stream did not subscribe: every '-' removed, one final 'M'
// removed, then "XBT" replaced by "BTC" (XBTUSDTM -> BTCUSDT, BTC-USDT -> BTCUSDT).
std::string kucoin_symbol_of(std::string_view name);

// One match of a REST "data" array or a stream message's "data": "side" must be "buy" or "sell"; the time
// is "time" (spot) or "ts" (perpetual) in nanoseconds; size = "size" x contract size. A perpetual match
// is known by the hash of its "tradeId" (the REST history carries it too); a spot match gets id 0: the
// spot REST history names no trade, so the stream's "tradeId" is not taken and both roads know a trade by
// its time, price, size, side and occurrence (IdlessIds), the overlap of a backfill reading as repeats.
std::optional<types::NormalizedTrade> kucoin_trade(const nlohmann::json& match, types::Market market,
                                                   const std::string& symbol, double contract_size);

// The trade of one stream frame ("type" "message"); `subs` maps KuCoin name -> canonical symbol and
// contract size. Welcome, ack, pong and non-JSON frames give nothing.
Trades kucoin_stream_frame(std::string_view text, types::Market market, const StreamSymbolMap& subs);

// Where a stream connects, from a bullet-public answer.
struct KucoinSocket {
  std::string url;               // endpoint?token=...&connectId=tw<ms>
  int64_t ping_interval_ms = 0;  // the announced interval, at least kKucoinMinPingInterval
};
KucoinSocket kucoin_socket_of(const nlohmann::json& answer, int64_t now_ms);
// How often the stream sends its keep-alive for an announced interval.
int64_t kucoin_keep_alive_ms(int64_t ping_interval_ms);

class Kucoin final : public ExchangeAdapter {
 public:
  explicit Kucoin(std::shared_ptr<reliability::Rest> rest, KucoinConfig config = {});
  ~Kucoin() override;

  // The perpetual name: the base ("BTC" becomes "XBT"), the quote, then "M" (BTCUSDT -> XBTUSDTM).
  static std::string fut(std::string_view symbol);

  types::ExchangeId id() const override { return types::ExchangeId::Kucoin; }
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
  boost::asio::awaitable<Result<nlohmann::json>> get(const std::string& base, std::string path_and_query,
                                                     reliability::Prio prio);
  // The "data" value of the perpetual contract's description (null when absent).
  boost::asio::awaitable<Result<nlohmann::json>> contract(std::string symbol, reliability::Prio prio);
  Result<std::shared_ptr<net::HttpClient>> http_client();
  base::Clock& clock() const;

  std::shared_ptr<reliability::Rest> rest_;
  KucoinConfig config_;
  ContractSizes contract_sizes_;
  std::mutex http_mutex_;
  std::shared_ptr<net::HttpClient> http_;
};

}  // namespace tw::adapters::tier2
