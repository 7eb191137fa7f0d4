#include "bt/session/prefetch.h"

#include <utility>

#include "bt/session/state.h"

namespace tw::bt {

namespace {

// Clears the flag when the task's frame goes, whatever ends it. Handed to the coroutine as an
// argument, so it lives in the frame even when the task never got to run.
class ClearOnExit {
 public:
  explicit ClearOnExit(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  ClearOnExit(ClearOnExit&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  ClearOnExit(const ClearOnExit&) = delete;
  ClearOnExit& operator=(const ClearOnExit&) = delete;
  ClearOnExit& operator=(ClearOnExit&&) = delete;
  ~ClearOnExit() {
    if (flag_) flag_->store(false);
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

net::Task<void> run_guarded(std::function<net::Task<void>()> work, ClearOnExit guard) {
  try {
    co_await work();
  } catch (...) {
    // Dropped like any other failure of the prefetch; the guard clears the flag as the frame goes.
  }
  (void)guard;
}

net::Task<void> prefetch(ingest::Env env, std::shared_ptr<binance::Binance> client, std::string symbol,
                         std::string source, int64_t from, int64_t to, bool funding) {
  auto candles = co_await ingest::ensure_range(env, symbol, source, from, to, nullptr);
  (void)candles;
  if (funding && source == "binance") {
    auto rates = co_await ingest::ensure_funding(env, client, symbol, from, to);
    (void)rates;
  }
}

}  // namespace

bool spawn_single_flight(net::Runtime& runtime, std::shared_ptr<std::atomic<bool>> running,
                         std::function<net::Task<void>()> work) {
  if (running->exchange(true)) return false;
  ClearOnExit guard(running);
  runtime.spawn(run_guarded(std::move(work), std::move(guard)));
  return true;
}

bool spawn_prefetch(AppState& state, std::string symbol, std::string source, int64_t from, int64_t to, bool funding) {
  if (!state.runtime || !state.db) return false;
  auto env = state.background_ingest_env();
  auto client = state.binance;
  return spawn_single_flight(*state.runtime, state.prefetch_running,
                             [env, client, symbol = std::move(symbol), source = std::move(source), from, to, funding] {
                               return prefetch(env, client, symbol, source, from, to, funding);
                             });
}

}  // namespace tw::bt
