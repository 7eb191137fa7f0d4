/*
 * Downloads the market data a single training case needs before it can be played, and fails on the
 * first download that fails. Every case loads native bars for five timeframes and a window of
 * minute bars, all ending at `case_end_ms`. Binance cases also load funding history, and Binance
 * cases in "shitcoins" mode then prepare the metric data through `config.prepare`. That last step
 * is retried after CoinGecko rate limits, with pauses that can be cancelled.
 */
#include "bt/packs/pack_download.h"

#include <algorithm>

#include "base/num.h"
#include "bt/session/state.h"
#include "net/sleep.h"

namespace tw::bt::pack {

namespace {

constexpr int64_t kAfterHorizonMs = 259'200'000;  // three days
constexpr int64_t kMinuteLookbackMs = 345'600'000;  // four days
constexpr int64_t kFundingLookbackMs = 864'000'000;  // ten days
constexpr int64_t kDailyAheadExtraMs = 691'200'000;  // eight days
constexpr int64_t kNativeBars = 2'000;
constexpr model::Tf kCaseTfs[] = {model::Tf::m5, model::Tf::m15, model::Tf::h1, model::Tf::h4, model::Tf::d1};

}  // namespace

// The end is three days past the horizon, capped at the last whole minute. For example, start 0
// and horizon 86,400,000 give 345,600,000, but a now of 100,000,030 floors to 99,960,000, which is
// used instead. The saturating operations keep extreme inputs from overflowing.
int64_t case_end_ms(int64_t start_ms, int64_t horizon_ms, int64_t now_ms) {
  const int64_t now_minute = base::sat_mul(base::floor_div(now_ms, 60'000), 60'000);
  return std::min(base::sat_add(base::sat_add(start_ms, horizon_ms), kAfterHorizonMs), now_minute);
}

net::Task<Result<void>> download_case(std::shared_ptr<AppState> state, CaseSpec spec, int64_t horizon_ms,
                                      bool needs_mcap, DownloadConfig config,
                                      std::shared_ptr<const std::atomic<bool>> cancel) {
  using Out = Result<void>;
  const int64_t start = spec.start_ms;
  const int64_t end = case_end_ms(start, horizon_ms, state->clock->now_ms());
  auto env = state->background_ingest_env();
  for (model::Tf tf : kCaseTfs) {
    // Each timeframe reaches back 2,000 of its bars but never before the coin's onboard time. For
    // h1 that is 7,200,000,000 ms.
    const int64_t from = std::max(spec.onboard_ms, base::sat_sub(start, base::sat_mul(kNativeBars, model::bar_ms(tf))));
    auto native = ingest::ensure_tf_native(env, spec.symbol, spec.source, tf, from, end);
    auto loaded = co_await std::move(native);
    if (!loaded) co_return Out(std::unexpected(loaded.error()));
  }
  // The minute window starts four days before the case start, floored to a whole minute.
  const int64_t minutes_from = base::sat_mul(base::floor_div(base::sat_sub(start, kMinuteLookbackMs), 60'000), 60'000);
  auto minutes = ingest::ensure_range(env, spec.symbol, spec.source, minutes_from, end, nullptr);
  auto minutes_loaded = co_await std::move(minutes);
  if (!minutes_loaded) co_return Out(std::unexpected(minutes_loaded.error()));
  if (spec.source != "binance") co_return Out{};

  auto funding = ingest::ensure_funding(env, state->feeds.binance, spec.symbol,
                                        base::sat_sub(start, kFundingLookbackMs), end);
  auto funding_loaded = co_await std::move(funding);
  if (!funding_loaded) co_return Out(std::unexpected(funding_loaded.error()));
  if (spec.mode != "shitcoins") co_return Out{};

  const int64_t ahead = base::sat_add(horizon_ms, kAfterHorizonMs);
  const metric_data::Spans spans{ahead, base::sat_add(horizon_ms, kDailyAheadExtraMs), ahead, ahead, ahead};
  for (int pauses = 0;; ++pauses) {
    auto prepare = config.prepare(env, state->coingecko, spec.symbol, spec.onboard_ms, start, spans);
    const std::vector<std::string> warnings = co_await std::move(prepare);
    // Any warning that is not CoinGecko's is fatal at once. CoinGecko warnings are judged below.
    for (const auto& warning : warnings)
      if (!warning.starts_with("CoinGecko")) co_return Out(fail(warning));
    const bool rate_limited = std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
      return w.find("rate limit") != std::string::npos;
    });
    // The rate-limit check runs before the market-cap check, so a rate limit that remains after
    // `rate_limit_pauses` pauses falls through to it. It then fails only when `needs_mcap` is set.
    if (rate_limited && pauses < config.rate_limit_pauses) {
      auto pause = net::sleep_unless(*state->clock, config.rate_limit_pause_ms, config.cancel_check_ms,
                                    [&cancel] { return cancel && cancel->load(); });
      const bool waited = co_await std::move(pause);
      // The pause returns false when `cancel` is set during the wait, and the case then ends with
      // `kCaseCancelled`.
      if (!waited) co_return Out(fail(kCaseCancelled));
      continue;
    }
    // Without `needs_mcap`, CoinGecko warnings are tolerated and the case still succeeds.
    if (needs_mcap && !warnings.empty()) co_return Out(fail("CoinGecko data unavailable (market cap is required)"));
    co_return Out{};
  }
}

}  // namespace tw::bt::pack
