// The interface of one exchange. Every venue the system reads is one ExchangeAdapter: it knows the
// venue's symbols, its REST endpoints and its trade stream, and turns the venue's answers into the
// shared market types. One object per venue, shared by many tasks at once (pollers, backfills, candle
// loads, stream supervision); apart from caches it guards itself it holds no mutable state.
//
// Asynchronous operations are coroutines giving a Result whose error is a short text that callers show
// or log unchanged. Several calls may be outstanding at once. Every REST operation takes the request
// priority explicitly and passes it on to the gateway.
//
// Arguments of the coroutines are taken by value on purpose: a coroutine outlives the caller's
// expression, so a reference parameter could dangle.
#pragma once

#include "base/error.h"
#include "net/channel.h"
#include "reliability/limiter_budget.h"
#include "types/market.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::adapters {

template <class T>
using Async = boost::asio::awaitable<Result<T>>;

using Trades = std::vector<types::NormalizedTrade>;

// What a running trade stream hands to its connection loop.
class Ev {
 public:
  enum class Kind : uint8_t {
    Connected,  // the socket is open and every subscribe message is sent
    Trade,      // one trade
    Held,       // one symbol of the session is not live, and why (its trades are held back)
  };

  static Ev connected() { return Ev(Kind::Connected, {}); }
  static Ev of(types::NormalizedTrade trade) { return Ev(Kind::Trade, std::move(trade)); }
  // `retry`: the cause may pass with a new session (its metadata could not be read); otherwise the venue
  // has spoken (it refused the subscription).
  static Ev held(std::string symbol, std::string why, bool retry) {
    types::NormalizedTrade carrier;
    carrier.symbol = std::move(symbol);
    Ev ev(Kind::Held, std::move(carrier));
    ev.note_ = std::move(why);
    ev.retry_ = retry;
    return ev;
  }

  Kind kind() const { return kind_; }
  bool is_connected() const { return kind_ == Kind::Connected; }
  bool is_held() const { return kind_ == Kind::Held; }
  const types::NormalizedTrade& trade() const { return trade_; }
  types::NormalizedTrade& trade() { return trade_; }
  // Of a Held event: the symbol, the reason and whether a new session may cure it.
  const std::string& symbol() const { return trade_.symbol; }
  const std::string& note() const { return note_; }
  bool retry() const { return retry_; }

 private:
  Ev(Kind kind, types::NormalizedTrade trade) : kind_(kind), trade_(std::move(trade)) {}
  Kind kind_;
  types::NormalizedTrade trade_;
  std::string note_;
  bool retry_ = false;
};

// The sending end of a socket's event channel. The connection loop creates it with this capacity; a
// send waits while it is full, so a slow consumer holds up the socket's reading instead of dropping.
using EventSender = net::BoundedChannel<Ev>;
inline constexpr size_t kStreamEventCapacity = 16'384;

// Long/short positioning at one time: four ratios in this order.
struct Positioning {
  int64_t ts = 0;
  double global_account_ls = 0;  // global account long/short
  double top_position_ls = 0;    // top traders' positions long/short
  double top_account_ls = 0;     // top traders' accounts long/short
  double taker_buy_sell = 0;     // taker buy/sell volume

  friend bool operator==(const Positioning&, const Positioning&) = default;
};

// The trades of a time window, and whether the whole window was covered before the page budget ran out.
struct TradeWindow {
  Trades trades;
  bool complete = false;
};

// Fixed texts of the default operations.
inline constexpr std::string_view kNoSpotKlines = "no spot klines";
inline constexpr std::string_view kHistoryNotSupported = "history not supported";
inline constexpr size_t kDefaultSymbolsPerSocket = 50;

class ExchangeAdapter {
 public:
  virtual ~ExchangeAdapter() = default;

  // 1. The venue.
  virtual types::ExchangeId id() const = 0;
  // 2. Whether the venue offers this market. Default: yes.
  virtual bool supports(types::Market market) const;
  // 3. The venue's own form of a canonical symbol for that market.
  virtual std::string map_symbol(types::Market market, std::string_view symbol) const = 0;
  // 4. Instrument metadata; an unknown symbol is an error naming it.
  virtual Async<types::SymbolMeta> symbol_meta(types::Market market, std::string symbol, reliability::Prio prio) = 0;
  // 5. One WebSocket session for these symbols: sends Ev::Held for each symbol it cannot stream truthfully
  // (an unknown contract size, before connecting; a subscription the venue refuses, at any time), then
  // Ev::Connected once subscribed, then one Ev::Trade per trade. Ends with an error text when the socket
  // fails or no symbol is left to stream, without error when `events` is closed. Never reconnects by itself.
  virtual boost::asio::awaitable<Result<void>> run_trade_stream(types::Market market, std::vector<std::string> symbols,
                                                                EventSender events) = 0;
  // 6. Recent trades from a starting trade id (0 or less: none) and a start time.
  virtual Async<Trades> recent_trades(types::Market market, std::string symbol, int64_t after_id, int64_t since_ms,
                                      reliability::Prio prio) = 0;
  // 7. The same with an end trade id (0 or less: none). Default: recent_trades, the end id ignored.
  virtual Async<Trades> recent_trades_until(types::Market market, std::string symbol, int64_t after_id,
                                            int64_t since_ms, int64_t to_id, reliability::Prio prio);
  // 8. Perpetual candles of an interval ("1m", ...) between two times.
  virtual Async<std::vector<types::Candle>> klines(std::string symbol, std::string interval, int64_t from_ms,
                                                   int64_t to_ms, reliability::Prio prio) = 0;
  // 9. Spot candles. Default: fails with "no spot klines".
  virtual Async<std::vector<types::Candle>> spot_klines(std::string symbol, std::string interval, int64_t from_ms,
                                                        int64_t to_ms, reliability::Prio prio);
  // 10, 11. Current open interest and funding.
  virtual Async<types::OiPoint> open_interest(std::string symbol, reliability::Prio prio) = 0;
  virtual Async<types::FundingPoint> funding_rate(std::string symbol, reliability::Prio prio) = 0;
  // 12. Funding history of at most `limit` rows. Default: empty.
  virtual Async<std::vector<types::FundingPoint>> funding_history(std::string symbol, uint32_t limit,
                                                                  reliability::Prio prio);
  // 13. Open-interest history, oldest first. Default: empty.
  virtual Async<std::vector<types::OiPoint>> oi_history(std::string symbol, reliability::Prio prio);
  // 14. Positioning. Default: no record, no error.
  virtual Async<std::optional<Positioning>> positioning(std::string symbol, reliability::Prio prio);
  // 15. The trades of [from_ms, to_ms] within a page budget. Default: fails with "history not supported".
  virtual Async<TradeWindow> trades_window(types::Market market, std::string symbol, int64_t from_ms, int64_t to_ms,
                                           uint32_t page_budget, reliability::Prio prio);
  // 16. Whether trade ids count up without gaps (usable for paging by id and finding holes). Default: no.
  virtual bool id_sequenced() const { return false; }
  // 17. How many symbols one stream socket may carry. Default: 50.
  virtual size_t max_symbols_per_socket() const { return kDefaultSymbolsPerSocket; }
  // 18. Hours between the perpetual's funding settlements (funding_intervals.h). Default: the interval of
  // its current funding reading.
  virtual Async<double> funding_interval_h(std::string symbol, reliability::Prio prio);
};

}  // namespace tw::adapters
