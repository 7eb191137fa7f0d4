// Stand-ins for the tests of backfill, candle loading, older-trade history and gap healing: a venue
// whose REST history answers come from handlers the test sets (and which records every call), and a
// hub over eight such venues on a virtual clock with every periodic task parked far away.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "hub/test_support.h"

namespace tw::hub::testing {

// A venue double: each REST history call is appended to its list before its handler runs, an unset
// handler answers an empty success, and the trade stream, open interest and funding always fail.
class ScriptedVenue final : public adapters::ExchangeAdapter {
 public:
  // to_id stays 0 for recent_trades, which has no upper id; only recent_trades_until sets it.
  struct TradeCall {
    types::Market market;
    int64_t after_id;
    int64_t since_ms;
    int64_t to_id;
  };
  // Holds the page budget and priority exactly as passed, so a test can check what load_history
  // asked for.
  struct WindowCall {
    types::Market market;
    int64_t from_ms;
    int64_t to_ms;
    uint32_t pages;
    reliability::Prio prio;
  };
  // spot is true only for calls that came through spot_klines.
  struct KlineCall {
    bool spot;
    std::string interval;
    int64_t from_ms;
    int64_t to_ms;
  };
  using TradesFn = std::function<Result<adapters::Trades>(const TradeCall&)>;
  using WindowFn = std::function<Result<adapters::TradeWindow>(const WindowCall&)>;
  using KlinesFn = std::function<Result<std::vector<types::Candle>>(const KlineCall&)>;

  explicit ScriptedVenue(types::ExchangeId id) : id_(id) {}

  // Makes symbol_meta answer for this symbol with a tick size of 0.1, and only for the perpetual
  // market; listing it again replaces the entry.
  void list(const std::string& symbol) {
    std::lock_guard lock(mutex_);
    types::SymbolMeta m;
    m.symbol = symbol;
    m.tick_size = 0.1;
    metas_[symbol] = m;
  }
  void on_trades(TradesFn fn) {
    std::lock_guard lock(mutex_);
    trades_fn_ = std::move(fn);
  }
  // Replacing a handler affects only later calls; a call already running keeps the copy it took.
  void on_window(WindowFn fn) {
    std::lock_guard lock(mutex_);
    window_fn_ = std::move(fn);
  }
  void on_klines(KlinesFn fn) {
    std::lock_guard lock(mutex_);
    klines_fn_ = std::move(fn);
  }
  // Atomic, so it is set without the mutex.
  void set_id_sequenced(bool on) { id_sequenced_ = on; }
  // Candle and trade-window requests then wait for this budget first, as the gateway makes them.
  void set_limiter(std::shared_ptr<reliability::Limiter> limiter) {
    std::lock_guard lock(mutex_);
    limiter_ = std::move(limiter);
  }
  std::vector<TradeCall> trade_calls() const {
    std::lock_guard lock(mutex_);
    return trade_calls_;
  }
  // Returns a copy taken under the mutex, so later calls do not change what the test holds.
  std::vector<WindowCall> window_calls() const {
    std::lock_guard lock(mutex_);
    return window_calls_;
  }
  std::vector<KlineCall> kline_calls() const {
    std::lock_guard lock(mutex_);
    return kline_calls_;
  }
  // Handlers, listings and the limiter stay; only the recorded calls go.
  void clear_calls() {
    std::lock_guard lock(mutex_);
    trade_calls_.clear();
    window_calls_.clear();
    kline_calls_.clear();
  }

  types::ExchangeId id() const override { return id_; }
  std::string map_symbol(types::Market, std::string_view s) const override { return std::string(s); }
  bool id_sequenced() const override { return id_sequenced_; }
  // Fails with "unknown SYMBOL" for any market but Perp or for a symbol never listed.
  adapters::Async<types::SymbolMeta> symbol_meta(types::Market market, std::string symbol,
                                                 reliability::Prio) override {
    std::lock_guard lock(mutex_);
    auto it = metas_.find(symbol);
    if (market != types::Market::Perp || it == metas_.end()) co_return fail("unknown " + symbol);
    co_return it->second;
  }
  boost::asio::awaitable<Result<void>> run_trade_stream(types::Market, std::vector<std::string>,
                                                        adapters::EventSender) override {
    co_return std::unexpected(Error("not supported", ErrorCode::NotSupported));
  }
  adapters::Async<adapters::Trades> recent_trades(types::Market market, std::string, int64_t after_id,
                                                  int64_t since_ms, reliability::Prio) override {
    co_return answer_trades(TradeCall{market, after_id, since_ms, 0});
  }
  adapters::Async<adapters::Trades> recent_trades_until(types::Market market, std::string, int64_t after_id,
                                                        int64_t since_ms, int64_t to_id, reliability::Prio) override {
    co_return answer_trades(TradeCall{market, after_id, since_ms, to_id});
  }
  // The limiter is awaited before the call is recorded, so a call held back by the budget is not
  // yet in window_calls. The handler is copied under the mutex and run outside it, so a handler
  // may call back into this venue, say window_calls, without locking the non-recursive mutex
  // twice.
  adapters::Async<adapters::TradeWindow> trades_window(types::Market market, std::string, int64_t from_ms,
                                                       int64_t to_ms, uint32_t pages, reliability::Prio prio) override {
    auto limiter = budget();
    if (limiter) co_await limiter->acquire(1, prio);
    WindowFn fn;
    WindowCall call{market, from_ms, to_ms, pages, prio};
    {
      std::lock_guard lock(mutex_);
      window_calls_.push_back(call);
      fn = window_fn_;
    }
    // With no handler the window is empty and complete, so load_history records the whole slice as
    // covered.
    if (!fn) co_return adapters::TradeWindow{{}, true};
    co_return fn(call);
  }
  adapters::Async<std::vector<types::Candle>> klines(std::string, std::string interval, int64_t from_ms, int64_t to_ms,
                                                     reliability::Prio prio) override {
    auto limiter = budget();
    if (limiter) co_await limiter->acquire(1, prio);
    co_return answer_klines(KlineCall{false, interval, from_ms, to_ms});
  }
  adapters::Async<std::vector<types::Candle>> spot_klines(std::string, std::string interval, int64_t from_ms,
                                                          int64_t to_ms, reliability::Prio prio) override {
    auto limiter = budget();
    if (limiter) co_await limiter->acquire(1, prio);
    co_return answer_klines(KlineCall{true, interval, from_ms, to_ms});
  }
  adapters::Async<types::OiPoint> open_interest(std::string, reliability::Prio) override { co_return fail("no oi"); }
  adapters::Async<types::FundingPoint> funding_rate(std::string, reliability::Prio) override {
    co_return fail("no funding");
  }

 private:
  // Same record-then-answer pattern as trades_window, without a limiter; an unset handler gives an
  // empty trade list.
  Result<adapters::Trades> answer_trades(TradeCall call) {
    TradesFn fn;
    {
      std::lock_guard lock(mutex_);
      trade_calls_.push_back(call);
      fn = trades_fn_;
    }
    if (!fn) return adapters::Trades{};
    return fn(call);
  }
  Result<std::vector<types::Candle>> answer_klines(KlineCall call) {
    KlinesFn fn;
    {
      std::lock_guard lock(mutex_);
      kline_calls_.push_back(call);
      fn = klines_fn_;
    }
    if (!fn) return std::vector<types::Candle>{};
    return fn(call);
  }

  // Copies the shared_ptr under the mutex, so a limiter replaced by set_limiter during an acquire
  // stays alive for that call.
  std::shared_ptr<reliability::Limiter> budget() const {
    std::lock_guard lock(mutex_);
    return limiter_;
  }

  types::ExchangeId id_;
  std::atomic<bool> id_sequenced_{false};
  std::shared_ptr<reliability::Limiter> limiter_;
  // Mutable so the const getters can lock it; it guards the listings, handlers, limiter and call
  // lists.
  mutable std::mutex mutex_;
  std::map<std::string, types::SymbolMeta> metas_;
  TradesFn trades_fn_;
  WindowFn window_fn_;
  KlinesFn klines_fn_;
  std::vector<TradeCall> trade_calls_;
  std::vector<WindowCall> window_calls_;
  std::vector<KlineCall> kline_calls_;
};

// The rig's start time, and a minute.
inline constexpr int64_t kT0 = 1'700'000'000'000;
// Tests build times from this, such as t - 10 * kMin for a slice of ten minutes.
inline constexpr int64_t kMin = 60'000;

// A hub over eight scripted venues on a virtual clock; nothing periodic fires unless the clock is
// moved by years.
struct HistoryRig : VenueRig<ScriptedVenue> {
  // The gate-opening delay and the housekeeping, emit and alert periods all become kFarAway, and
  // the virtual clock starts at kT0 unless given.
  explicit HistoryRig(const std::filesystem::path& dir, int64_t start_ms = kT0)
      : VenueRig(dir, start_ms, {}, [](HubDeps& deps) {
          deps.config.gate_open_ms = kFarAway;
          deps.config.housekeeping_ms = kFarAway;
          deps.config.emit_period_ms = kFarAway;
          deps.config.alert_tick_ms = kFarAway;
        }) {}
  ScriptedVenue& binance() { return venue(types::ExchangeId::Binance); }
  // Adds a symbol listed on Binance and waits for its replay to end.
  void watch(const std::string& symbol) {
    binance().list(symbol);
    auto added = runtime.block_on(hub->add_symbol(symbol));
    if (!added) throw std::runtime_error(added.error().message);
    EXPECT_TRUE(replayed(symbol));
  }
  // The first health row matching both source and symbol, or none.
  std::optional<streams::Health> health_row(types::SourceId src, const std::string& symbol) {
    for (auto& row : hub->health().snapshot())
      if (row.src == src && row.symbol == symbol) return row;
    return std::nullopt;
  }

  // 1,000,000,000,000 ms is about 31.7 years of virtual time.
  static constexpr int64_t kFarAway = 1'000'000'000'000;
};

}  // namespace tw::hub::testing
