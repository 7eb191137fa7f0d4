// The trainer's own client for Binance public market data: the USDT-margined futures interface and
// the spot interface. It does not use the live side's REST gateway; it paces itself:
// - at most `permits` requests between sending and the response head, served first come first
//   served;
// - requests under "/futures/data/" start at least 340 ms apart, in arrival order within a priority
//   (a session's before the recorder's);
// - an answer reporting a used weight above 2000 ("x-mbx-used-weight-1m") pauses 10 s;
// - 418/429 wait "retry-after" seconds or attempt x 10 s (at most 120 s), 5xx and network failures
//   500 ms x 2^attempt; at most 7 attempts per request;
// - while the offline switch is on nothing is sent ("offline mode: not fetching {url}").
// Symbols must be [A-Z0-9]{1,32} ("invalid symbol" before any request); every query value is
// percent-encoded. The client logs nothing; every failure is its error text.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "bt/history/feeds.h"
#include "bt/sim/candle.h"
#include "bt/store/market_tables.h"
#include "json/json.h"
#include "net/http.h"
#include "net/runtime.h"

namespace tw::bt::binance {

// One perpetual (or, while the small-coin list is built, a Bitunix pair).
struct Perp {
  std::string symbol;
  std::string base;
  int64_t onboard_ms = 0;  // listing time; 0 when unknown
  friend bool operator==(const Perp&, const Perp&) = default;
};

struct Config {
  std::shared_ptr<net::HttpClient> http;  // null: an HTTP client of its own
  base::Clock* clock = &base::system_clock();
  const std::atomic<bool>* offline = &feeds::OFFLINE;
  std::string fapi_base;  // empty: the "binance.fapi" endpoint
  std::string spot_base;  // empty: the "binance.api" endpoint
  std::string user_agent = "tarnwick-trainer/0.1";
  int64_t timeout_ms = 20'000;
  size_t permits = 4;
  int64_t stats_spacing_ms = 340;
  int64_t heavy_weight = 2000;
  int64_t heavy_weight_pause_ms = 10'000;
  int64_t backoff_base_ms = 500;
  int64_t rate_limit_step_ms = 10'000;
  int64_t rate_limit_cap_ms = 120'000;
  int max_attempts = 7;
  // Network failures (no answer at all) are retried only while the time since the first of them
  // plus the next wait stays within this; 0 keeps every attempt. What the trader waits for gives up
  // within seconds; what runs in the background keeps trying.
  int64_t give_up_after_ms = 0;
};

// Whose request it is. The trader's session is waiting on its answer; the snapshot recorder is not,
// so at the shared futures-data slot and at the connection permits a session's request goes before
// every recorder request still waiting (each kind in arrival order).
enum class Prio : unsigned { session = 0, recorder = 1 };

// Which answers a request takes as "nothing there" rather than an error.
enum class Soft {
  no,         // every status outside 2xx is an error
  missing,    // HTTP 400 and 404
  no_market,  // HTTP 404, and HTTP 400 with Binance's "Invalid symbol" code -1121
};

template <class Row>
using PageSink = std::function<net::Task<Result<void>>(std::vector<Row>)>;

class Binance : public std::enable_shared_from_this<Binance> {
 public:
  // Fails when the HTTP client cannot be built.
  static Result<std::shared_ptr<Binance>> make(Config config = {});

  // The same client (its HTTP client, permits and pacing shared) giving up on network failures
  // after `give_up_after_ms`.
  std::shared_ptr<Binance> impatient(int64_t give_up_after_ms) const;

  // One paced, retried GET; the answers `soft` names give nothing instead of an error.
  net::Task<Result<std::optional<nlohmann::json>>> request(std::string url, Soft soft, Prio prio = Prio::session);
  net::Task<Result<nlohmann::json>> get_json(std::string url, Prio prio = Prio::session);
  net::Task<Result<std::optional<nlohmann::json>>> get_json_soft(std::string url, Prio prio = Prio::session);
  // Requests waiting for the futures-data slot or a connection permit.
  size_t waiting() const;

  // Paged downloads over [start, end). The sink gets every page as it arrives.
  net::Task<Result<void>> klines_1m(std::string symbol, int64_t start, int64_t end, PageSink<Candle> sink);
  // A symbol without a spot market (HTTP 404, or 400 "Invalid symbol") ends quietly; another 400
  // is an error.
  net::Task<Result<void>> spot_klines_1m(std::string symbol, int64_t start, int64_t end, PageSink<Candle> sink);
  // Native bars; a symbol without a futures market ends quietly as for spot minutes.
  net::Task<Result<std::vector<Candle>>> klines_tf(std::string symbol, std::string interval, int64_t bar_ms, int64_t start,
                                                   int64_t end);
  net::Task<Result<std::vector<db::DailyRow>>> klines_daily(bool spot, std::string symbol, int64_t start, int64_t end);
  // Kinds "mark", "index", "premium".
  net::Task<Result<std::vector<db::PriceRow>>> price_klines_1m(std::string kind, std::string symbol, int64_t start,
                                                               int64_t end);
  net::Task<Result<void>> funding_rates(std::string symbol, int64_t start, int64_t end, PageSink<db::FundingRow> sink);
  // Kinds "oi_5m", "oi_1h", "glsr_5m", "glsr_1h", "ttar_5m", "ttpr_5m", "taker_5m"; windows of 480
  // periods; points sorted by time, the first of equal times kept.
  net::Task<Result<std::vector<db::FdPoint>>> futures_data(std::string symbol, std::string kind, int64_t start,
                                                           int64_t end);
  // The trading USDT perpetuals, sorted by symbol.
  net::Task<Result<std::vector<Perp>>> perps();

  const std::string& fapi_base() const { return fapi_; }
  const std::string& spot_base() const { return spot_; }

  struct State;

 private:
  Binance(Config config, std::shared_ptr<net::HttpClient> http);
  Binance(Config config, std::shared_ptr<net::HttpClient> http, std::shared_ptr<State> shared);
  Config config_;
  std::shared_ptr<net::HttpClient> http_;
  std::string fapi_;
  std::string spot_;
  std::shared_ptr<State> state_;
};

// One kline row (an array of at least 11 elements) to a candle; the error texts name the fault.
Result<Candle> parse_kline(const nlohmann::json& row);
Result<db::DailyRow> parse_daily(const nlohmann::json& row);
Result<db::PriceRow> parse_price(const nlohmann::json& row);
Result<db::FundingRow> parse_funding(const nlohmann::json& row);
// A decimal number written as a JSON string, with the number reader's texts.
Result<double> parse_decimal(std::string_view text);

// [start, end) cut into consecutive windows of `length`, the last one ending at end; none when
// start is not below end.
std::vector<std::pair<int64_t, int64_t>> split_windows(int64_t start, int64_t end, int64_t length);

}  // namespace tw::bt::binance
