// Test helpers of the pollers: venues whose answers a test sets, a host over a real database in a
// temporary folder, and virtual time that moves only while every loop under test sleeps.
#pragma once

#include "adapters/registry.h"
#include "base/clock.h"
#include "base/log.h"
#include "net/runtime.h"
#include "pollers/host.h"
#include "pollers/pollers.h"
#include "reliability/limiter.h"
#include "store/db.h"
#include "store/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::pollers::testing {

using types::ExchangeId;

// Timestamp in ms that every scripted history series starts from, so tests can predict the stored
// keys.
inline constexpr int64_t kHistoryStart = 1'600'000'000'000;

// What one scripted venue answers; every field may be changed while loops run.
struct Script {
  bool fail_live = false;         // open_interest and funding_rate fail with "boom"
  // Live open interest in usd; the pollers drop a value that is not above 0.
  double oi_usd = 1'000;
  double funding_rate = 0.0001;
  bool fail_funding_history = false;
  bool fail_oi_history = false;
  // Length of each scripted funding and open-interest history; 0 gives an empty series.
  size_t history_points = 2;
  std::optional<double> global_ls = 1.5;  // positioning; none: no record
};

// Adapter whose live and history calls answer from a Script under a mutex and count every call,
// both per operation and per operation and symbol; all other adapter calls fail with "not
// scripted".
class ScriptedVenue final : public adapters::ExchangeAdapter {
 public:
  ScriptedVenue(ExchangeId id, base::Clock& clock) : id_(id), clock_(clock) {}

  // Runs the change under the mutex, so a test may edit the script while loops read it from other
  // threads.
  void set(const std::function<void(Script&)>& change) {
    std::lock_guard lock(mutex_);
    change(script_);
  }
  // Unknown keys read as 0 without inserting into the map, which keeps this const.
  int calls(const std::string& op) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
  }
  // Calls of an operation for one symbol.
  int calls(const std::string& op, const std::string& symbol) const { return calls(op + ":" + symbol); }

  ExchangeId id() const override { return id_; }
  std::string map_symbol(types::Market, std::string_view symbol) const override { return std::string(symbol); }
  adapters::Async<types::SymbolMeta> symbol_meta(types::Market, std::string, reliability::Prio) override {
    co_return fail("not scripted");
  }
  boost::asio::awaitable<Result<void>> run_trade_stream(types::Market, std::vector<std::string>,
                                                        adapters::EventSender) override {
    co_return fail("not scripted");
  }
  adapters::Async<adapters::Trades> recent_trades(types::Market, std::string, int64_t, int64_t,
                                                  reliability::Prio) override {
    co_return fail("not scripted");
  }
  adapters::Async<std::vector<types::Candle>> klines(std::string, std::string, int64_t, int64_t,
                                                     reliability::Prio) override {
    co_return fail("not scripted");
  }

  // Counts the call before checking for failure, so failed live calls still show in calls(); the
  // point is stamped with the injected clock.
  adapters::Async<types::OiPoint> open_interest(std::string symbol, reliability::Prio) override {
    Script s = count("open_interest", symbol);
    if (s.fail_live) co_return fail("boom");
    types::OiPoint p;
    p.ts = clock_.now_ms();
    p.exchange = id_;
    p.symbol = symbol;
    p.usd = s.oi_usd;
    p.base = 10;
    co_return p;
  }
  adapters::Async<types::FundingPoint> funding_rate(std::string symbol, reliability::Prio) override {
    Script s = count("funding_rate", symbol);
    if (s.fail_live) co_return fail("boom");
    types::FundingPoint p;
    p.ts = clock_.now_ms();
    p.exchange = id_;
    p.symbol = symbol;
    p.rate = s.funding_rate;
    p.interval_h = 8;
    co_return p;
  }
  // Records the requested limit even when the call then fails, so a test can check the limit the
  // poller passed.
  adapters::Async<std::vector<types::FundingPoint>> funding_history(std::string symbol, uint32_t limit,
                                                                    reliability::Prio) override {
    Script s = count("funding_history", symbol);
    {
      std::lock_guard lock(mutex_);
      last_funding_limit_ = limit;
    }
    if (s.fail_funding_history) co_return fail("boom");
    std::vector<types::FundingPoint> out;
    for (size_t i = 0; i < s.history_points; ++i) {
      types::FundingPoint p;
      // Points are 8 hours (28,800,000 ms) apart: with 2 points the series holds kHistoryStart and
      // kHistoryStart + 28,800,000.
      p.ts = kHistoryStart + static_cast<int64_t>(i) * 28'800'000;
      p.exchange = id_;
      p.symbol = symbol;
      p.rate = 0.0002;
      out.push_back(p);
    }
    co_return out;
  }
  adapters::Async<std::vector<types::OiPoint>> oi_history(std::string symbol, reliability::Prio) override {
    Script s = count("oi_history", symbol);
    if (s.fail_oi_history) co_return fail("boom");
    std::vector<types::OiPoint> out;
    for (size_t i = 0; i < s.history_points; ++i) {
      types::OiPoint p;
      // Points are 5 minutes (300,000 ms) apart, with a fixed usd of 5,000, so stored history
      // differs from the live default of 1,000.
      p.ts = kHistoryStart + static_cast<int64_t>(i) * 300'000;
      p.exchange = id_;
      p.symbol = symbol;
      p.usd = 5'000;
      p.base = 50;
      out.push_back(p);
    }
    co_return out;
  }
  adapters::Async<std::optional<adapters::Positioning>> positioning(std::string symbol, reliability::Prio) override {
    Script s = count("positioning", symbol);
    // An empty global_ls yields no record at all rather than a failure.
    if (!s.global_ls) co_return std::optional<adapters::Positioning>();
    adapters::Positioning r;
    r.ts = clock_.now_ms();
    r.global_account_ls = *s.global_ls;
    r.top_position_ls = 1.1;
    r.top_account_ls = 1.2;
    r.taker_buy_sell = 0.9;
    co_return std::optional<adapters::Positioning>(r);
  }

  uint32_t last_funding_limit() const {
    std::lock_guard lock(mutex_);
    return last_funding_limit_;
  }

 private:
  // Bumps both counters and returns a copy of the script, so each call answers from one consistent
  // snapshot even if a test edits it mid-call.
  Script count(const std::string& op, const std::string& symbol) {
    std::lock_guard lock(mutex_);
    ++calls_[op];
    ++calls_[op + ":" + symbol];
    return script_;
  }

  ExchangeId id_;
  base::Clock& clock_;
  mutable std::mutex mutex_;
  Script script_;
  std::map<std::string, int> calls_;
  uint32_t last_funding_limit_ = 0;
};

// Host over real venues, limiter and database, whose watchlist a test can replace while loops read
// it.
class TestHost final : public Host {
 public:
  TestHost(adapters::Adapters adapters, std::shared_ptr<reliability::Rest> rest, std::shared_ptr<store::Db> db)
      : adapters_(std::move(adapters)), rest_(std::move(rest)), db_(std::move(db)) {}

  void set_watchlist(std::vector<std::string> symbols) {
    std::lock_guard lock(mutex_);
    watchlist_ = std::move(symbols);
  }
  std::vector<std::string> watchlist() const override {
    std::lock_guard lock(mutex_);
    return watchlist_;
  }
  const adapters::Adapters& adapters() const override { return adapters_; }
  reliability::Rest& rest() override { return *rest_; }
  store::Db& db() override { return *db_; }
  Latest& latest() override { return latest_; }

 private:
  adapters::Adapters adapters_;
  std::shared_ptr<reliability::Rest> rest_;
  std::shared_ptr<store::Db> db_;
  Latest latest_;
  mutable std::mutex mutex_;
  std::vector<std::string> watchlist_;
};

// Every log record, debug included.
class LogLines final : public log::Backend {
 public:
  // The first call installs the backend; the object is never freed, so it outlives every logging
  // thread of the test binary.
  static LogLines& get() {
    static LogLines* lines = [] {
      auto* l = new LogLines();
      log::set_backend(l);
      return l;
    }();
    return *lines;
  }
  // Accepts every level and target, so debug lines are captured too.
  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(log::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    // Stored as "<level> <target> <message>", the exact form that count() compares whole lines
    // against.
    lines_.push_back(std::string(log::level_name(level)) + " " + std::string(target) + " " + std::string(message));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  size_t count(std::string_view line) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_) n += l == line;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class PollersTest : public ::testing::Test {
 protected:
  // Clears the shared log first, since LogLines lives for the whole binary and would otherwise
  // keep the lines of earlier tests.
  PollersTest() {
    LogLines::get().clear();
    db = store::testing::open_db(dir.file());
    adapters::Adapters::List list;
    // Venue i gets the id at position i of kAllExchanges, matching the index that venue() uses.
    for (size_t i = 0; i < list.size(); ++i) {
      venues[i] = std::make_shared<ScriptedVenue>(types::kAllExchanges[i], clock);
      list[i] = venues[i];
    }
    // The limiter runs on the virtual clock, so its waits pass only when the test advances time.
    rest = *reliability::Rest::create(reliability::RestConfig(), clock);
    host = std::make_shared<TestHost>(*adapters::Adapters::from(list), rest, db);
    // Every venue but Binance and OKX fails its live calls unless a test says otherwise.
    for (ExchangeId id : types::kAllExchanges) {
      if (id != ExchangeId::Binance && id != ExchangeId::Okx) venue(id).set([](Script& s) { s.fail_live = true; });
    }
  }
  // Drops the task handles while the runtime they were spawned on still exists, then destroys the
  // runtime.
  ~PollersTest() override {
    tasks.clear();
    runtime.reset();
  }

  ScriptedVenue& venue(ExchangeId id) { return *venues[static_cast<size_t>(id)]; }
  // Built on each call, so changes made to config before a loop starts reach that loop.
  Polling polling() { return Polling(*runtime, clock, config); }

  void start(boost::asio::awaitable<void> loop) {
    tasks.push_back(runtime->spawn(std::move(loop)));
    // loops is the number of sleepers all_asleep() waits for; every started loop must eventually
    // sleep on the clock, or the helpers report failure.
    ++loops;
  }

  // True once every loop under test waits on the virtual clock.
  bool all_asleep() {
    // The wait is in real time: 20 s without every loop pending means a loop is stuck or busy
    // outside the virtual clock.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (clock.pending() < loops) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  // Moves virtual time in steps, each once every loop sleeps, until `done` holds (false after a
  // virtual day without it).
  bool run_until(const std::function<bool()>& done, int64_t step_ms = 50) {
    // done is checked before each advance, so a condition that already holds returns at once; with
    // the default 50 ms step, a virtual day is 1,728,000 steps.
    for (int64_t t = 0; t < 86'400'000; t += step_ms) {
      if (!all_asleep()) return false;
      if (done()) return true;
      clock.advance(step_ms);
    }
    return false;
  }
  // Moves virtual time by `ms` in steps, letting the loops act at each.
  void run_for(int64_t ms, int64_t step_ms = 50) {
    for (int64_t t = 0; t < ms; t += step_ms) {
      // Each step needs every loop asleep first, so work triggered by one advance finishes before
      // the next.
      ASSERT_TRUE(all_asleep());
      clock.advance(step_ms);
    }
    // The final check lets work due at the last step settle before the test inspects state.
    ASSERT_TRUE(all_asleep());
  }

  // Reads from timestamp 0, so every stored row of the symbol is returned.
  std::vector<types::OiPoint> stored_oi(const std::string& symbol) { return db->get_oi_raw(symbol, 0); }
  std::vector<types::FundingPoint> stored_funding(const std::string& symbol) { return db->get_funding(symbol, 0); }
  // Counts rows through a separate query on the database file rather than through Db.
  int64_t stored_positioning() { return store::testing::count(dir.file(), "SELECT COUNT(*) FROM positioning"); }

  store::testing::TempDir dir;
  base::VirtualClock clock;
  std::shared_ptr<store::Db> db;
  std::shared_ptr<reliability::Rest> rest;
  std::array<std::shared_ptr<ScriptedVenue>, 8> venues;
  std::shared_ptr<TestHost> host;
  PollerConfig config;
  // Reset in the destructor before the host, database and venues declared above it are destroyed.
  std::unique_ptr<net::Runtime> runtime = std::make_unique<net::Runtime>();
  std::vector<net::ScopedTask> tasks;
  size_t loops = 0;
};

}  // namespace tw::pollers::testing
