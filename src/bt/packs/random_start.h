// Random starts: the trainer picks the coin and the moment, so the trader meets situations as they
// come. A start always leaves 50 to 500 bars of history after the listing and, before now, room for
// the horizon plus two days. Small coins may be asked to carry data kinds ("ls", "oi", "taker",
// "mcap") at the start: the exchange serves those only for a few weeks back (the market cap for a
// year), and further back only the recorder's snapshots hold them.
//
// The choices take the generator, now and the horizon from the caller, so one command reads the
// clock and the horizon once for all its tries and tests can seed the draws.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "bt/context/snapshots.h"
#include "bt/history/binance.h"
#include "bt/history/ingest.h"
#include "bt/history/universe.h"
#include "bt/session/session.h"
#include "net/runtime.h"

namespace tw::bt {

struct AppState;

// The room a random start leaves before now beyond the horizon.
inline constexpr int64_t kRandomRoomMs = 172'800'000;
// A recorded start needs a snapshot at most this old.
inline constexpr int64_t kSnapshotAgeMs = 900'000;
// The least weight of a candidate window of the small-coin draw.
inline constexpr uint64_t kMinWindowWeight = 300'000;
inline constexpr int kRandomTries = 60;
inline constexpr double kDefaultMinVolume = 5'000'000.0;

namespace blind {

// The history a random start leaves after the listing: the bar length times the history bar count
// clamped to [50, 500].
int64_t lead_ms(model::Tf tf, int64_t history_bars);

// A whole minute drawn uniformly in [listing + lead, now - horizon - two days); none when that is empty.
std::optional<int64_t> pick_start(Rng& rng, int64_t onboard_ms, model::Tf tf, int64_t history_bars, int64_t now_ms,
                                  int64_t horizon_ms);

}  // namespace blind

struct RandomPick {
  Target target;
  int64_t start_ms = 0;
  bool recorded = false;  // drawn inside a recorded snapshot range
};

// A major with a possible start, chosen uniformly, and its start. Fails with "No coin has enough
// history for this timeframe and history length".
Result<RandomPick> choose_random(const std::vector<universe::Major>& majors, const std::vector<binance::Perp>& perps,
                                 model::Tf tf, int64_t history_bars, int64_t now_ms, int64_t horizon_ms, Rng& rng);

// The earliest start from which every recognised kind can still be downloaded; none when no kind is
// recognised.
std::optional<int64_t> coverage_window_start(std::span<const std::string> kinds, int64_t now_ms);

// Where a small coin's start may lie: [first, last) of the coin at `coin` in the list.
struct StartWindow {
  size_t coin = 0;
  int64_t first = 0;
  int64_t last = 0;
  bool recorded = false;
};

// Every candidate window, in list order. With kinds, only Binance coins take part: a live window
// from the coverage start on and the coin's recorded ranges before it.
std::vector<StartWindow> small_coin_windows(const std::vector<universe::Coin>& coins,
                                            std::span<const std::string> kinds, model::Tf tf, int64_t history_bars,
                                            int64_t now_ms, int64_t horizon_ms, const recorder::CoverageMap& ranges);

// The index of the window a draw falls in, each weighted by its length but at least kMinWindowWeight;
// none when there is no window.
std::optional<size_t> weighted_window(const std::vector<StartWindow>& windows, Rng& rng);

// A window drawn by weight and a whole minute inside it; none when no window exists.
std::optional<RandomPick> pick_small_coin(const std::vector<universe::Coin>& coins,
                                          std::span<const std::string> kinds, model::Tf tf, int64_t history_bars,
                                          int64_t now_ms, int64_t horizon_ms, const recorder::CoverageMap& ranges,
                                          Rng& rng);

// The arguments of bt_start_random.
struct RandomRequest {
  std::string mode;  // "majors" or "shitcoins"
  model::Tf tf = model::Tf::h1;
  int64_t history_bars = 0;
  bool blind = false;
  std::optional<double> min_volume;                // none: kDefaultMinVolume
  std::optional<std::vector<std::string>> required;  // none: no data kinds
};

// The small coin and start of a random start: up to 60 tries of a pick, its snapshot test when it is
// recorded and its liquidity test. `tries` (when given) counts the tries spent, across calls: a
// caller that rejects the pick calls again with the same count. `request` and `rng` must outlive
// the call.
net::Task<Result<RandomPick>> find_random_small_coin(std::shared_ptr<AppState> state, const RandomRequest& request,
                                                     int64_t now_ms, int64_t horizon_ms, Rng& rng, int* tries = nullptr);

// A pick whose first view holds no bar counts as a failed try and another is drawn.
net::Task<Result<SessionInfo>> start_random_inner(std::shared_ptr<AppState> state, RandomRequest request, Rng rng);

// The liquidity test of a small coin: the day of one-minute candles before `start_ms` fetched (no
// progress events) and their quote volume summed; `through_start` counts the minute at the start too.
net::Task<Result<double>> day_quote_volume(std::shared_ptr<AppState> state, Target target, int64_t start_ms,
                                           int64_t now_ms, bool through_start);

}  // namespace tw::bt
