// Helpers of tests that drive venue adapters (not part of the library): a REST gateway with the default
// budgets, stand-in venues that refuse everything (with "x", or as not supported), the check of an operation a venue refuses as not
// supported, and a trade-stream call running on a test's runtime while the test thread reads its events.
// Waits are short real-time polls: the fakes answer at once.
#pragma once

#include "adapters/adapter.h"
#include "adapters/helpers.h"
#include "adapters/venues.h"
#include "base/clock.h"
#include "net/runtime.h"
#include "net/test_support.h"
#include "reliability/limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::adapters::testing {

using net::testing::eventually;

// The gateway every adapter test talks through: default budgets on the system clock.
inline std::shared_ptr<reliability::Rest> system_rest() {
  auto rest = reliability::Rest::create({}, base::system_clock());
  EXPECT_TRUE(rest.has_value());
  return rest ? *rest : nullptr;
}

// A venue with only what the interface requires: symbols map to themselves and every operation fails
// with "x". Tests derive their stand-ins from it and override only what they script, so every default
// of the interface stays in view.
class RefusingVenue : public ExchangeAdapter {
 public:
  explicit RefusingVenue(types::ExchangeId id = types::ExchangeId::Bybit) : id_(id) {}

  types::ExchangeId id() const override { return id_; }
  std::string map_symbol(types::Market, std::string_view symbol) const override { return std::string(symbol); }
  Async<types::SymbolMeta> symbol_meta(types::Market, std::string, reliability::Prio) override { co_return fail("x"); }
  boost::asio::awaitable<Result<void>> run_trade_stream(types::Market, std::vector<std::string>, EventSender) override {
    co_return fail("x");
  }
  Async<Trades> recent_trades(types::Market, std::string, int64_t, int64_t, reliability::Prio) override {
    co_return fail("x");
  }
  Async<std::vector<types::Candle>> klines(std::string, std::string, int64_t, int64_t, reliability::Prio) override {
    co_return fail("x");
  }
  Async<types::OiPoint> open_interest(std::string, reliability::Prio) override { co_return fail("x"); }
  Async<types::FundingPoint> funding_rate(std::string, reliability::Prio) override { co_return fail("x"); }

 private:
  types::ExchangeId id_;
};

// A venue that offers nothing: the venue's own shape (venues.h) and every operation it would have to
// provide refused as not supported ("<venue>: not supported on this venue"). Supervision gives such a
// stream up before its first connection.
class UnsupportedVenue final : public RefusingVenue {
 public:
  explicit UnsupportedVenue(types::ExchangeId id) : RefusingVenue(id) {}

  bool supports(types::Market market) const override {
    return market == types::Market::Perp || venue_constants(id()).spot;
  }
  bool id_sequenced() const override { return venue_constants(id()).id_sequenced; }
  size_t max_symbols_per_socket() const override { return venue_constants(id()).max_symbols_per_socket; }
  Async<types::SymbolMeta> symbol_meta(types::Market, std::string, reliability::Prio) override {
    co_return std::unexpected(missing());
  }
  boost::asio::awaitable<Result<void>> run_trade_stream(types::Market, std::vector<std::string>, EventSender) override {
    co_return std::unexpected(missing());
  }
  Async<Trades> recent_trades(types::Market, std::string, int64_t, int64_t, reliability::Prio) override {
    co_return std::unexpected(missing());
  }
  Async<std::vector<types::Candle>> klines(std::string, std::string, int64_t, int64_t, reliability::Prio) override {
    co_return std::unexpected(missing());
  }
  Async<types::OiPoint> open_interest(std::string, reliability::Prio) override { co_return std::unexpected(missing()); }
  Async<types::FundingPoint> funding_rate(std::string, reliability::Prio) override {
    co_return std::unexpected(missing());
  }

 private:
  Error missing() const { return unsupported(types::exchange_name(id())); }
};

// Whether `result` is the refusal of an operation the venue lacks: an error reading exactly
// "<what>: not supported on this venue".
template <class T>
::testing::AssertionResult refused_as_unsupported(const Result<T>& result, std::string_view what) {
  if (result) return ::testing::AssertionFailure() << what << ": succeeded";
  const std::string want = std::string(what) + ": not supported on this venue";
  if (result.error().message != want) {
    return ::testing::AssertionFailure() << "\"" << result.error().message << "\" instead of \"" << want << "\"";
  }
  return ::testing::AssertionSuccess();
}

// The next event of a stream within `limit`, or nothing. The default is generous: a sanitized build on a
// machine running the whole test suite in parallel can take seconds to connect, subscribe and deliver.
inline std::optional<Ev> next_event(const EventSender& events,
                                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::optional<Ev> ev;
  if (!eventually([&] { return (ev = events.try_recv()).has_value(); }, limit)) return std::nullopt;
  return ev;
}

// One run_trade_stream call on the test's runtime; its events go to `events`, its outcome is kept for
// the test thread. Leaving scope aborts the call and waits until it is gone, so nothing it uses (a
// clock, a fake) can be destroyed under it.
class StreamRun {
 public:
  StreamRun(net::Runtime& rt, std::shared_ptr<ExchangeAdapter> adapter, types::Market market,
            std::vector<std::string> symbols, size_t capacity = 64)
      : events(capacity), outcome_(std::make_shared<Outcome>()) {
    task = rt.spawn(run(std::move(adapter), market, std::move(symbols), events, outcome_));
  }
  ~StreamRun() {
    task.abort();
    eventually([&] { return task.done(); });
  }
  StreamRun(const StreamRun&) = delete;
  StreamRun& operator=(const StreamRun&) = delete;

  std::optional<Ev> next() { return next_event(events); }
  bool done() const {
    std::lock_guard lock(outcome_->mutex);
    return outcome_->value.has_value();
  }
  // What the call returned, once it has ended within `limit`; nothing while it still runs.
  std::optional<Result<void>> wait_outcome(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    eventually([&] { return done(); }, limit);
    std::lock_guard lock(outcome_->mutex);
    return outcome_->value;
  }
  // "" for a call that ended well, its error's text, or "(still running)".
  std::string end_text() {
    auto outcome = wait_outcome();
    if (!outcome) return "(still running)";
    return *outcome ? "" : outcome->error().message;
  }

  EventSender events;
  net::TaskHandle task;

 private:
  struct Outcome {
    std::mutex mutex;
    std::optional<Result<void>> value;
  };

  static net::Task<void> run(std::shared_ptr<ExchangeAdapter> adapter, types::Market market,
                             std::vector<std::string> symbols, EventSender events, std::shared_ptr<Outcome> out) {
    auto r = co_await adapter->run_trade_stream(market, std::move(symbols), std::move(events));
    std::lock_guard lock(out->mutex);
    out->value = std::move(r);
  }

  std::shared_ptr<Outcome> outcome_;
};

}  // namespace tw::adapters::testing
