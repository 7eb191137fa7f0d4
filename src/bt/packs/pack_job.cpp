/*
 * Fills the case pack in the background, one mode at a time. `pack_start` resets the shared
 * progress and spawns `run_job`. `run_job` runs `job_body`, which loads the job's read-only inputs
 * once, then for each mode with a target spawns the configured number of `run_pack_job` workers
 * and joins them. The workers share one `ModeCounters` per mode, and its `claims` count keeps
 * stored cases at or below the target. Every change to the shared progress goes through
 * `update_and_send`. `JobEnd` writes the job's final state on every way out, including an
 * exception.
 */
#include "bt/packs/pack_job.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <regex>

#include "bt/context/snapshots.h"
#include "bt/history/feeds.h"
#include "bt/packs/random_start.h"
#include "bt/session/horizon.h"
#include "bt/session/state.h"
#include "bt/session/trader_text.h"
#include "bt/store/db_task.h"

namespace tw::bt {

namespace {

// Every pick draws its start the way a random start does: hourly bars with this much history
// before the start.
constexpr model::Tf kPackTf = model::Tf::h1;
constexpr int64_t kPackHistoryBars = 500;

// What every worker of a job reads and nobody changes.
struct JobInputs {
  PackRequest request;
  PackJobConfig config;
  int64_t horizon_ms = 0;
  int64_t now_ms = 0;
  std::vector<universe::Major> majors;
  std::vector<binance::Perp> perps;
  std::vector<universe::Coin> coins;
  recorder::CoverageMap ranges;
};

// `claims` counts the cases in flight plus those stored. A case that ends without being stored
// gives its claim back; a stored case keeps it, so `claims` never lets more than the target be
// stored.
struct ModeCounters {
  std::atomic<uint64_t> claims{0};
  std::atomic<uint64_t> failures{0};
  std::atomic<uint64_t> successes{0};
  std::atomic<uint64_t> drops{0};
  std::mutex last_mutex;
  // This is guarded by `last_mutex`, because several workers may fail at once.
  std::string last_failure;  // the readable reason of the mode's last failed case
};

// The progress copied under its lock and sent after the lock is released.
template <class F>
void update_and_send(AppState& state, F change) {
  PackProgress copy;
  {
    std::lock_guard lock(*state.pack_progress_mutex);
    change(*state.pack_progress);
    copy = *state.pack_progress;
  }
  bt_emit(state.emitter, "bt-pack-progress", copy);
}

PackModeProgress& mode_progress(PackProgress& p, const std::string& mode) {
  return mode == "majors" ? p.majors : p.shitcoins;
}

uint64_t target_of(const PackRequest& r, const std::string& mode) { return mode == "majors" ? r.majors : r.shitcoins; }

// With a seed, each worker gets its own repeatable stream: seed 17 gives workers 0, 1 and 2 the
// seeds 17, 18 and 19. Without one, a per-thread generator seeded once from the operating system
// draws each worker's seed.
Rng worker_rng(const PackJobConfig& config, int index) {
  if (config.seed) return Rng(*config.seed + static_cast<uint64_t>(index));
  thread_local std::mt19937_64 seeds{std::random_device{}()};
  return Rng(seeds());
}

// A message that ends in a venue's error answer: the text before it and the answer's message.
struct VenueAnswer {
  bool dumped = false;
  std::string before;
  std::optional<std::string> message;
};

// For "Binance HTTP 400: {...}", `before` is "Binance HTTP 400", with trailing spaces and colons
// trimmed. Without a '{' the result is not dumped and has no message.
VenueAnswer venue_answer(std::string_view text) {
  VenueAnswer out;
  const size_t dump = text.find('{');
  if (dump == std::string_view::npos) return out;
  out.dumped = true;
  out.before = std::string(text.substr(0, dump));
  while (!out.before.empty() && (out.before.back() == ' ' || out.before.back() == ':')) out.before.pop_back();
  // The answer may arrive cut short (bodies are quoted up to a length), so its message is looked
  // for by its key rather than by parsing the answer.
  static const std::regex key(R"re("(msg|message|error_message|error)"\s*:\s*"((?:[^"\\]|\\.)*)")re");
  const std::string answer(text.substr(dump));
  std::smatch found;
  if (!std::regex_search(answer, found, key)) return out;
  std::string said;
  const std::string quoted = found[2].str();
  // A backslash is dropped and the character after it is kept as it is, so \" becomes a plain
  // quote.
  for (size_t i = 0; i < quoted.size(); ++i) said += quoted[i] == '\\' && i + 1 < quoted.size() ? quoted[++i] : quoted[i];
  // An empty quoted message counts as no message.
  if (!said.empty()) out.message = std::move(said);
  return out;
}

// One worker of a mode.
net::Task<void> run_pack_job(std::shared_ptr<AppState> state, std::shared_ptr<const JobInputs> in, std::string mode,
                             std::shared_ptr<ModeCounters> counters, std::shared_ptr<std::atomic<bool>> cancel,
                             Rng rng) {
  const uint64_t target = target_of(in->request, mode);
  const auto& cfg = in->config;
  // The lambdas capture by reference; they are used only inside this coroutine's frame.
  auto release = [&] { counters->claims.fetch_sub(1); };
  // A download or store failure gives back the claim, counts toward `failure_limit`, keeps the
  // short reason for the mode's final word, and sends the full text as `last_error`.
  auto case_failed = [&](const std::string& message) {
    release();
    counters->failures.fetch_add(1);
    const std::string text = case_failure_text(message);
    {
      std::lock_guard lock(counters->last_mutex);
      // The text always starts with "a case failed to download: ", so this keeps just the reason
      // after that prefix.
      counters->last_failure = text.substr(text.find(": ") + 2);
    }
    update_and_send(*state, [&](PackProgress& p) {
      ++p.failures;
      p.last_error = text;
    });
  };
  for (;;) {
    // The limits are checked before each new claim. A case already under way still finishes after
    // another worker reaches a limit or the job is cancelled.
    if (cancel->load() || counters->failures.load() >= cfg.failure_limit || counters->drops.load() >= cfg.drop_limit)
      co_return;
    // For example, with a target of 5 and 5 stored, the claim count stays at 5: the next
    // `fetch_add` returns 5, and the worker gives the claim back and stops.
    if (counters->claims.fetch_add(1) >= target) {
      release();
      co_return;
    }
    RandomPick pick;
    if (mode == "majors") {
      auto chosen = choose_random(in->majors, in->perps, kPackTf, kPackHistoryBars, in->now_ms, in->horizon_ms, rng);
      if (!chosen) {
        // A pick that finds no start counts as a failure toward `failure_limit`, but sends no
        // event and keeps no reason.
        counters->failures.fetch_add(1);
        release();
        continue;
      }
      pick = std::move(*chosen);
    } else {
      auto chosen = pick_small_coin(in->coins, in->request.required, kPackTf, kPackHistoryBars, in->now_ms,
                                    in->horizon_ms, in->ranges, rng);
      if (!chosen) {
        counters->failures.fetch_add(1);
        release();
        continue;
      }
      pick = std::move(*chosen);
    }
    auto duplicate = co_await with_db(state->db, state->runtime, [&](db::Conn& conn) {
      return pack::near_duplicate(conn, mode, pick.target.symbol, pick.start_ms);
    });
    // A failed duplicate lookup is not treated as a duplicate, so the case goes on.
    if (duplicate && *duplicate) {
      counters->drops.fetch_add(1);
      release();
      continue;
    }
    // A recorded start needs a stored snapshot within `kSnapshotAgeMs`. A failed lookup drops the
    // pick just like a missing snapshot.
    if (pick.recorded) {
      auto near = co_await with_db(state->db, state->runtime, [&](db::Conn& conn) {
        return recorder::snapshot_at(conn, pick.target.symbol, pick.start_ms, kSnapshotAgeMs);
      });
      if (!near || !*near) {
        counters->drops.fetch_add(1);
        release();
        continue;
      }
    }
    // Only small coins are held to the least daily quote volume; a volume that cannot be read is a
    // failure, not a drop.
    if (mode != "majors") {
      auto volume = day_quote_volume(state, pick.target, pick.start_ms, in->now_ms, true);
      auto sum = co_await std::move(volume);
      if (!sum) {
        case_failed(sum.error().message);
        continue;
      }
      // A NaN least volume drops every coin.
      if (!(in->request.min_volume <= *sum)) {
        counters->drops.fetch_add(1);
        release();
        // This sends the unchanged progress, so a dropped coin still produces an event.
        update_and_send(*state, [](PackProgress&) {});
        continue;
      }
    }
    pack::CaseSpec spec{mode, pick.target.symbol, pick.target.source, pick.target.onboard_ms, pick.start_ms};
    // Market cap is required only when the request lists "mcap"; `download_case` then fails on
    // CoinGecko warnings too.
    const bool needs_mcap =
        std::find(in->request.required.begin(), in->request.required.end(), "mcap") != in->request.required.end();
    auto download = pack::download_case(state, spec, in->horizon_ms, needs_mcap, cfg.download, cancel);
    auto loaded = co_await std::move(download);
    // A "cancelled" error only counts as a cancel while the flag is set. Then the claim is given
    // back and the worker stops with no failure recorded. The same text without the flag is an
    // ordinary failure.
    if (!loaded && loaded.error().message == pack::kCaseCancelled && cancel->load()) {
      release();
      co_return;
    }
    if (!loaded) {
      case_failed(loaded.error().message);
      continue;
    }
    const int64_t stored_at = state->clock->now_ms();
    auto inserted = co_await with_db(state->db, state->runtime, [&](db::Conn& conn) {
      return pack::insert_case(conn, mode, spec.symbol, spec.source, spec.onboard_ms, spec.start_ms, stored_at);
    });
    if (!inserted) {
      case_failed(inserted.error().message);
      continue;
    }
    const uint64_t n = counters->successes.fetch_add(1) + 1;
    // `downloaded` is capped at the target, so the progress never shows more than was asked for.
    update_and_send(*state, [&](PackProgress& p) { mode_progress(p, mode).downloaded = std::min(target, n); });
  }
}

// The job's lists and ranges; the first failure's text.
net::Task<Result<std::shared_ptr<JobInputs>>> load_inputs(std::shared_ptr<AppState> state, PackRequest request,
                                                          PackJobConfig config) {
  using Out = Result<std::shared_ptr<JobInputs>>;
  auto in = std::make_shared<JobInputs>();
  in->request = std::move(request);
  in->config = std::move(config);
  // The horizon and the present are read once here, so every worker of the job draws against the
  // same values.
  in->horizon_ms = co_await with_db(state->db, state->runtime, [](db::Conn& conn) { return horizon_ms(conn); });
  in->now_ms = state->clock->now_ms();
  auto env = state->universe_env();
  auto load_majors = universe::majors(env, state->binance);
  auto majors = co_await std::move(load_majors);
  if (!majors) co_return Out(std::unexpected(majors.error()));
  in->majors = std::move(majors->list);
  auto load_perps = universe::perps_cached(env, state->binance);
  auto perps = co_await std::move(load_perps);
  if (!perps) co_return Out(std::unexpected(perps.error()));
  in->perps = std::move(*perps);
  // Small coins and the recorded coverage are loaded only when the request needs them. Otherwise
  // they stay empty.
  if (in->request.shitcoins > 0) {
    auto load_coins = universe::small_coins(env, state->feeds);
    auto coins = co_await std::move(load_coins);
    if (!coins) co_return Out(std::unexpected(coins.error()));
    in->coins = std::move(*coins);
  }
  if (!in->request.required.empty()) {
    const int64_t mask = recorder::required_mask(in->request.required);
    auto read = co_await with_db(state->db, state->runtime, [&](db::Conn& conn) { return recorder::ranges(conn, mask); });
    if (!read) co_return Out(std::unexpected(read.error()));
    in->ranges = std::move(*read);
  }
  co_return Out(std::move(in));
}

// Ends the job on every way out: `running` cleared, the error kept, the last event sent.
class JobEnd {
 public:
  explicit JobEnd(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  JobEnd(const JobEnd&) = delete;
  JobEnd& operator=(const JobEnd&) = delete;
  // A job whose error is kept also leaves its message as `last_error`. It gives every mode that
  // has a target but no final word "gave up: " plus that message, so a mode the failure kept from
  // starting is marked too.
  ~JobEnd() {
    update_and_send(*state_, [&](PackProgress& p) {
      p.running = false;
      if (!error_) return;
      p.last_error = trader_text(readable_failure(*error_), Disclosure{});
      for (PackModeProgress* m : {&p.majors, &p.shitcoins})
        if (m->target > 0 && !m->end) m->end = "gave up: " + *p.last_error;
    });
  }
  void finished(std::optional<std::string> error) { error_ = std::move(error); }

 private:
  std::shared_ptr<AppState> state_;
  // This starts as a failure, so a body that never reaches `finished` still ends with a reason.
  // `finished(std::nullopt)` clears it.
  std::optional<std::string> error_ = "the pack download stopped unexpectedly";
};

net::Task<std::optional<std::string>> job_body(std::shared_ptr<AppState> state, PackRequest request,
                                               PackJobConfig config, std::shared_ptr<std::atomic<bool>> cancel) {
  auto load = load_inputs(state, std::move(request), std::move(config));
  auto loaded = co_await std::move(load);
  if (!loaded) co_return loaded.error().message;
  std::shared_ptr<const JobInputs> in = std::move(*loaded);
  // Each mode runs only after the previous mode's workers have all joined.
  for (const std::string mode : {"majors", "shitcoins"}) {
    const uint64_t target = target_of(in->request, mode);
    if (target == 0) continue;
    auto counters = std::make_shared<ModeCounters>();
    std::vector<net::TaskHandle> workers;
    for (int i = 0; i < in->config.workers; ++i)
      workers.push_back(state->runtime->spawn(run_pack_job(state, in, mode, counters, cancel, worker_rng(in->config, i))));
    for (auto& worker : workers) {
      auto ended = co_await worker.join();
      (void)ended;  // a worker that ended abnormally is passed over
    }
    // Once the target is filled, the mode is "done" whatever the counters or the cancel say.
    const bool filled = counters->successes.load() >= target;
    std::optional<std::string> error;
    std::string end = "done";
    // Running out of drops is the only mode outcome that also sets `last_error` directly.
    if (!filled && counters->drops.load() >= in->config.drop_limit) {
      error = "too many unusable picks for " + mode + "; lower the liquidity filter or the required data";
      end = "gave up: too many unusable picks; lower the liquidity filter or the required data";
    }
    // A cancel overrides the final word from the drop limit, though the drop error set above is
    // still kept. Failures come next, and a mode left unfilled for no recorded cause gets "stopped
    // unexpectedly".
    if (!filled && cancel->load()) {
      end = "cancelled";
    } else if (!filled && counters->failures.load() >= in->config.failure_limit) {
      std::lock_guard lock(counters->last_mutex);
      end = "gave up: " + std::to_string(counters->failures.load()) + " failures";
      if (!counters->last_failure.empty()) end += ", the last: " + counters->last_failure;
    } else if (!filled && !error) {
      end = "gave up: the download stopped unexpectedly";
    }
    {
      std::lock_guard lock(*state->pack_progress_mutex);
      if (error) state->pack_progress->last_error = *error;
      mode_progress(*state->pack_progress, mode).end = end;
    }
    // After a cancel, no later mode is started.
    if (cancel->load()) break;
  }
  // A mode the cancel kept from starting was cancelled too.
  if (cancel->load()) {
    std::lock_guard lock(*state->pack_progress_mutex);
    for (const std::string mode : {"majors", "shitcoins"}) {
      auto& m = mode_progress(*state->pack_progress, mode);
      if (target_of(in->request, mode) > 0 && !m.end) m.end = "cancelled";
    }
  }
  // Modes that gave up leave their reasons in the progress and not here, so `JobEnd` only writes
  // `running = false` for them.
  co_return std::nullopt;
}

net::Task<void> run_job(std::shared_ptr<AppState> state, PackRequest request, PackJobConfig config,
                        std::shared_ptr<std::atomic<bool>> cancel) {
  JobEnd end(state);
  try {
    auto body = job_body(state, std::move(request), std::move(config), std::move(cancel));
    auto error = co_await std::move(body);
    end.finished(std::move(error));
  } catch (const std::exception& e) {
    end.finished(std::string("the pack download stopped: ") + e.what());
  }
}

}  // namespace

// The test case "universe: Binance HTTP 400: {..."msg":"Illegal characters found."}" becomes
// "universe: Binance HTTP 400: Illegal characters found.". With no message found, only the text
// before the '{' is kept, or the whole message when nothing comes before it.
std::string readable_failure(std::string_view message) {
  const VenueAnswer answer = venue_answer(message);
  if (!answer.dumped) return std::string(message);
  if (answer.message) return answer.before.empty() ? *answer.message : answer.before + ": " + *answer.message;
  return answer.before.empty() ? std::string(message) : answer.before;
}

std::string case_failure_text(const std::string& message) {
  // The venue's own message is the reason, whatever colons it holds.
  if (auto said = venue_answer(message).message) return "a case failed to download: " + *said;
  const std::string readable = readable_failure(message);
  std::string_view reason = readable;
  if (auto colon = reason.rfind(':'); colon != std::string_view::npos) reason = reason.substr(colon + 1);
  const auto first = reason.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) {
    reason = {};
  } else {
    reason = reason.substr(first, reason.find_last_not_of(" \t\r\n\f\v") - first + 1);
  }
  return "a case failed to download: " + std::string(reason);
}

net::Task<Result<PackStatus>> pack_start(std::shared_ptr<AppState> state, PackRequest request, PackJobConfig config) {
  using Out = Result<PackStatus>;
  // Checking, resetting and setting `running` all happen under one lock, so two starts cannot both
  // pass. A refused start changes no progress and sends no event.
  if (auto why = state->unavailable()) co_return Out(std::unexpected(*why));
  {
    std::lock_guard lock(*state->pack_progress_mutex);
    auto& p = *state->pack_progress;
    if (p.running) co_return Out(fail("A pack download is already running"));
    if (feeds::OFFLINE.load()) co_return Out(fail("Offline mode is on: turn it off to download a pack"));
    p = PackProgress{};
    p.majors.target = request.majors;
    p.shitcoins.target = request.shitcoins;
    p.running = true;
  }
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(state->pack_job_mutex);
    // The flag is stored before the job is spawned, so a `pack_cancel` right after the start
    // reaches the new job.
    state->pack_job = cancel;
  }
  state->runtime->spawn(run_job(state, std::move(request), std::move(config), std::move(cancel)));
  // The status returned already shows `running` and the new targets.
  auto status = co_await state->runtime->blocking([&] { return pack_status_now(*state); });
  co_return status;
}

void pack_cancel(AppState& state) {
  std::lock_guard lock(state.pack_job_mutex);
  // This only sets the flag of the job that was started last. The workers see it at their next
  // check.
  if (state.pack_job && *state.pack_job) (*state.pack_job)->store(true);
}

}  // namespace tw::bt
