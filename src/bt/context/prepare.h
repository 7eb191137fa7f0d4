// The history a small coin's market context needs around one moment (the cursor), fetched into the
// trainer database before it is read: futures and spot minutes and days, funding, mark, index and
// premium minutes, seven futures-data series and the coin's CoinGecko records. Each kind is fetched
// only where its coverage has a gap, so a second run over the same window asks for nothing but the
// last two hours of futures data (never recorded as covered, as Binance may still revise them; asked
// only when the cursor lies in them) and CoinGecko entries that have aged. A failed step becomes a warning "{label}: {text}" and the later
// steps still run; a failure caused by the offline switch is dropped. The database lock is taken
// only around each database step, never across a request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "bt/history/coingecko.h"
#include "bt/history/ingest.h"
#include "bt/history/resolve.h"
#include "bt/store/coverage.h"
#include "net/runtime.h"

namespace tw::bt::metric_data {

// How far after the cursor each kind is fetched.
struct Spans {
  int64_t ahead_1m_ms = 0;     // minute candles and funding
  int64_t ahead_daily_ms = 0;  // daily candles
  int64_t ahead_px_ms = 0;     // mark, index and premium minutes
  int64_t ahead_fd5m_ms = 0;   // five-minute futures data
  int64_t ahead_fd1h_ms = 0;   // hourly futures data
};
// What the data panel asks for.
inline constexpr Spans kPanelSpans{259'200'000, 691'200'000, 86'400'000, 129'600'000, 1'209'600'000};

// Runs the 16 steps in order and returns the warnings; never fails. `env` gives the database, the
// Binance client, the run time and the clock.
net::Task<std::vector<std::string>> prepare_ahead(ingest::Env env, std::shared_ptr<coingecko::Coingecko> coingecko,
                                                  std::string symbol, int64_t onboard_ms, int64_t cursor_ms,
                                                  Spans spans);

// Daily candles of the futures ticker ("d_fut", "binance_1d") or the spot ticker ("d_spot",
// "spot_1d") over [from, to), days floored, never the unfinished current day.
net::Task<Result<void>> ensure_daily(ingest::Env env, CoinMeta coin, bool spot, int64_t from, int64_t to);
// Minutes of kind "mark", "index" or "premium" ("px_{kind}"), never the unfinished current minute.
net::Task<Result<void>> ensure_price_1m(ingest::Env env, std::string ticker, std::string kind, int64_t from, int64_t to);
// A futures-data kind ("fd_{kind}"): gaps up to two hours before now, with what lies more than 29
// days back (which Binance no longer serves) covered unasked; then the uncovered tail up to now,
// only when `cursor_ms` lies in it (before the tail, nothing as of the cursor needs it).
net::Task<Result<void>> ensure_fd(ingest::Env env, std::string ticker, std::string kind, int64_t from, int64_t to,
                                  int64_t cursor_ms);
// The coin's id, market record and year chart in the CoinGecko cache; the first failure ends it.
net::Task<Result<void>> ensure_cg(ingest::Env env, std::shared_ptr<coingecko::Coingecko> coingecko, CoinMeta coin);

// The uncovered sub-ranges of [from, to) under the key, and recording [from, to) as covered.
net::Task<Result<std::vector<coverage::Interval>>> gaps(ingest::Env env, std::string ticker, std::string key,
                                                       int64_t from, int64_t to);
net::Task<Result<void>> covered(ingest::Env env, std::string ticker, std::string key, int64_t from, int64_t to);

}  // namespace tw::bt::metric_data
