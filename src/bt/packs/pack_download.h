// What one pack case downloads so that it replays without the network: the native candles of every
// chart timeframe around the start, the one-minute candles the simulator steps through, the funding,
// and for a small coin the market context of its data panel. It stores nothing beyond what the
// ingest caches and covers, so a failed case leaves what it fetched for later cases to reuse.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "bt/context/prepare.h"
#include "net/runtime.h"

namespace tw::bt {
struct AppState;
}

namespace tw::bt::pack {

struct CaseSpec {
  std::string mode;  // "majors" or "shitcoins"
  std::string symbol;
  std::string source;  // "binance" or "bitunix"
  int64_t onboard_ms = 0;
  int64_t start_ms = 0;
};

// The market-context step, replaceable in tests.
using PrepareAhead = std::function<net::Task<std::vector<std::string>>(
    ingest::Env env, std::shared_ptr<coingecko::Coingecko> coingecko, std::string symbol, int64_t onboard_ms,
    int64_t cursor_ms, metric_data::Spans spans)>;

struct DownloadConfig {
  int64_t rate_limit_pause_ms = 66'000;  // the CoinGecko client cools down 65 s after a rate limit
  int rate_limit_pauses = 3;
  int64_t cancel_check_ms = 1'000;  // how often a rate-limit pause looks at the cancel flag
  PrepareAhead prepare = metric_data::prepare_ahead;
};

// The error of a case whose rate-limit pause a cancel cut short; nothing of it is stored.
inline constexpr const char* kCaseCancelled = "cancelled";

// Every span ends at the earlier of start + horizon + three days and the present minute.
int64_t case_end_ms(int64_t start_ms, int64_t horizon_ms, int64_t now_ms);

// The first failing step's error; with `needs_mcap`, CoinGecko warnings fail the case too. A set
// `cancel` flag ends a rate-limit pause within `cancel_check_ms` with kCaseCancelled: those pauses
// are a minute long and would otherwise hold a cancelled job up for minutes.
net::Task<Result<void>> download_case(std::shared_ptr<AppState> state, CaseSpec spec, int64_t horizon_ms,
                                      bool needs_mcap, DownloadConfig config = {},
                                      std::shared_ptr<const std::atomic<bool>> cancel = nullptr);

}  // namespace tw::bt::pack
