/*
 * Carries out one analysis run as a coroutine. It fixes the look-back on whole minutes, fetches
 * the contract list and, if asked, volumes, then scans every coin's one-minute bars for moves,
 * picks control windows, measures each coin's windows and saves a record. Scanning and measuring
 * go through in_completion_order, which keeps a few jobs in flight and hands results back as they
 * finish, so moves and records are sorted afterwards. A coin that fails in either stage is retried
 * once, after that stage and one at a time. Cancellation is checked between results and ends the
 * run with a "cancelled" error.
 */
#include "analyzer/run.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "analyzer/coin.h"
#include "analyzer/features.h"
#include "analyzer/json_int.h"
#include "analyzer/plan.h"
#include "analyzer/runs.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/num.h"
#include "feeds/host.h"
#include "json/json.h"
#include "net/channel.h"
#include "store/db.h"

namespace tw::analyzer {

namespace {

using nlohmann::json;

constexpr const char* kRunLog = "tarnwick::analyzer";
constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kDayMs = 86'400'000;
constexpr size_t kScanAtOnce = 4;
constexpr size_t kMeasureAtOnce = 3;

template <class T>
struct Finished {
  // The job's position in its stage, since results arrive in completion order.
  size_t index = 0;
  Result<T> result;
};

// Every awaited task below is made in a statement of its own first: g++ 12 frees temporaries holding
// strings or functions twice when they sit inside the co_await expression.

// Runs one stage job and posts its outcome; an exception becomes a failure of that job, so the
// stage never waits for a result that will not come.
template <class T>
net::Task<void> deliver(net::UnboundedChannel<Finished<T>> out, size_t index,
                        std::function<net::Task<Result<T>>()> job) {
  Result<T> result = fail("not run");
  try {
    // The job is called inside the try, so an exception thrown while its task is being created is
    // caught too.
    auto task = job();
    result = co_await std::move(task);
  } catch (const std::exception& e) {
    result = fail(std::string("run failed: ") + e.what());
  }
  // Posting even on failure keeps in_completion_order's count of results exact.
  out.push(Finished<T>{index, std::move(result)});
}

// Jobs 0..n-1, at most `limit` at once, each result handed to `handle` in the order they complete.
// An error from `handle` ends the stage; the jobs still running are stopped.
template <class T>
net::Task<Result<void>> in_completion_order(net::Runtime& rt, size_t n, size_t limit,
                                            std::function<net::Task<Result<T>>(size_t)> job,
                                            std::function<Result<void>(size_t, Result<T>)> handle) {
  net::UnboundedChannel<Finished<T>> done;
  // Holds every spawned job; the vector is destroyed when the stage returns, which is what stops
  // the jobs still running after an early error.
  std::vector<net::ScopedTask> running;
  size_t next = 0;
  const auto launch = [&] {
    const size_t i = next++;
    // Each job holds its own index, so it never reads `next` after later launches have changed it.
    running.emplace_back(rt.spawn(deliver<T>(done, i, [job, i] { return job(i); })));
  };
  while (next < n && next < limit) launch();
  // Before this loop min(n, limit) jobs have started, and each handled result starts one more, so
  // at most `limit` run at once; with n = 0 nothing starts and the stage succeeds.
  for (size_t handled = 0; handled < n; ++handled) {
    auto receiving = done.recv();
    auto got = co_await std::move(receiving);
    // An empty receive fails the stage instead of counting as a result.
    if (!got) co_return fail("run failed: a stage lost its results");
    Result<void> r = handle(got->index, std::move(got->result));
    if (!r) co_return r;
    if (next < n) launch();
  }
  co_return Result<void>{};
}

net::Task<Result<std::vector<detect::Bar>>> scan_one(std::shared_ptr<Net> net, std::string symbol, int64_t from,
                                                     int64_t to) {
  auto task = net->klines(std::move(symbol), "1m", kMinuteMs, from, to, false);
  auto bars = co_await std::move(task);
  co_return bars;
}

// What the windows of one coin gave.
struct CoinOutcome {
  std::vector<json> objects;  // the move windows, each with its "features"
  std::vector<std::pair<detect::Flags, detect::Dir>> move_flags;
  std::vector<detect::Flags> control_flags;
};

// Control windows keep only their flags. Each move window gets its flags copied into a "features"
// object and is kept with the move's direction for the pattern table.
CoinOutcome measure_windows(const WindowCtx& ctx, const CoinGroup& group, const CoinData& data,
                            const std::vector<detect::Move>& run_moves) {
  CoinOutcome out;
  for (const auto& w : group.windows) {
    Measured m = window(ctx, group.coin, data, w.start, w.move, run_moves);
    if (!w.move) {
      out.control_flags.push_back(std::move(m.flags));
      continue;
    }
    json features = json::object();
    for (const auto& [key, value] : m.flags) features[key] = value;
    m.object["features"] = std::move(features);
    out.move_flags.emplace_back(std::move(m.flags), w.move->dir);
    out.objects.push_back(std::move(m.object));
  }
  return out;
}

// Loads one coin's data and measures its windows; the measuring reads the stored on-chain alerts,
// so it runs on the blocking pool.
net::Task<Result<CoinOutcome>> measure_one(std::shared_ptr<Net> net, std::shared_ptr<const WindowCtx> shared,
                                           CoinGroup group, std::vector<detect::Move> run_moves, CoinLoad load,
                                           bool log) {
  const auto t0 = std::chrono::steady_clock::now();
  auto loading = fetch_coin(net, group.coin, group.windows, std::move(load));
  auto data = co_await std::move(loading);
  // The timing is logged before the error check, so a failed load is logged too.
  if (log) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    TW_LOG_INFO(kRunLog, "analyzer: {}: {} windows in {} ms, {} trade pages so far", group.coin.symbol,
                group.windows.size(), ms, net->trade_pages_used());
  }
  if (!data) co_return std::unexpected(std::move(data.error()));
  feeds::Host& host = net->host();
  // The lambda captures by reference; group, data and run_moves live in this frame until the
  // co_await below completes.
  auto measuring = host.runtime().blocking([&] {
    // Each coin works on its own copy of the shared context, stamped with the time its measuring
    // starts.
    WindowCtx ctx = *shared;
    ctx.now_ms = host.clock().now_ms();
    return measure_windows(ctx, group, *data, run_moves);
  });
  auto outcome = co_await std::move(measuring);
  co_return outcome;
}

// Cancellation is recognised by the exact message text, which matches the fail("cancelled") calls
// in this file.
bool is_cancelled(const Error& e) { return e.message == "cancelled"; }

int64_t start_of(const json& w) {
  auto it = w.find("start");
  // A missing or non-integer start sorts as 0.
  return it == w.end() ? 0 : exact_i64(*it).value_or(0);
}

std::string symbol_of(const json& w) {
  auto it = w.find("symbol");
  return it != w.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The stored market caps' "data", or null.
json stored_caps(store::Db& db) {
  auto text = db.kv_get("mcaps");
  if (!text) return nullptr;
  // Parsing without exceptions means broken text gives a value that is not an object, and so null.
  json parsed = json::parse(*text, nullptr, false);
  if (!parsed.is_object()) return nullptr;
  auto data = parsed.find("data");
  return data == parsed.end() ? json(nullptr) : *data;
}

// Everything one run builds up; only the run's own task touches it.
struct RunState {
  std::vector<Coin> coins;
  std::vector<CoinMove> moves;
  std::map<std::string, std::vector<detect::Move>> moves_by_symbol;
  std::vector<std::string> failed;
  std::vector<json> move_objects;
  std::vector<std::pair<detect::Flags, detect::Dir>> move_flags;
  std::vector<detect::Flags> control_flags;
};

}  // namespace

net::Task<Result<void>> run(RunCtx ctx, RunHooks hooks) {
  std::shared_ptr<feeds::Host> host = ctx.host;
  net::Runtime& rt = host->runtime();
  const Params& p = ctx.params;
  const auto cancelled_now = [&ctx] { return ctx.cancelled(); };

  // Hooks may replace the wire and the network layer; otherwise the host's routed wire is used.
  Wire wire = hooks.wire ? hooks.wire(host) : Wire::routed(host);
  auto net = std::make_shared<Net>(host, ctx.cancel, p.trade_budget, std::move(wire), hooks.net);

  // 1. The look-back, on whole minutes.
  const int64_t now = host->clock().now_ms();
  // Both ends are floored to the minute, with floor_div rounding toward minus infinity; with days
  // = 0.25, `from` starts 21,600,000 ms (six hours) before now and is then floored.
  const int64_t to = base::floor_div(now, kMinuteMs) * kMinuteMs;
  const int64_t from =
      base::floor_div(now - static_cast<int64_t>(p.days * static_cast<double>(kDayMs)), kMinuteMs) * kMinuteMs;

  // 2. The coin universe.
  RunState st;
  {
    auto asking = net->get(net->futures_url("/fapi/v1/exchangeInfo"));
    auto info = co_await std::move(asking);
    if (!info) co_return std::unexpected(std::move(info.error()));
    st.coins = universe(*info);
  }
  // A floor of 0 keeps every coin and skips the ticker request altogether.
  if (p.min_volume > 0) {
    auto asking = net->get(net->futures_url("/fapi/v1/ticker/24hr"));
    auto tickers = co_await std::move(asking);
    if (!tickers) co_return std::unexpected(std::move(tickers.error()));
    const auto volumes = quote_volumes(*tickers);
    std::erase_if(st.coins, [&](const Coin& c) {
      auto it = volumes.find(c.symbol);
      // A coin with no ticker row is dropped, as is any coin below the floor.
      return it == volumes.end() || !(it->second >= p.min_volume);
    });
  }
  // Sorting by symbol fixes both the scan order and the order of the retries.
  std::stable_sort(st.coins.begin(), st.coins.end(), [](const Coin& a, const Coin& b) { return a.symbol < b.symbol; });
  update(*host, change::BeginScan{st.coins.size()});

  // 3. The scan.
  const auto take_candles = [&](const Coin& coin, Result<std::vector<detect::Bar>> bars) -> Result<void> {
    if (!bars) {
      // Cancellation stops the stage; any other scan failure only marks the coin for one retry
      // after the stage.
      if (is_cancelled(bars.error())) return fail("cancelled");
      st.failed.push_back(coin.symbol);
      return {};
    }
    auto found = detect::find_moves(*bars, static_cast<size_t>(p.max_minutes), p.min_pct);
    for (const auto& m : found) st.moves.emplace_back(coin, m);
    // The per-symbol list later gives the measuring every move this run found for that coin.
    auto& mine = st.moves_by_symbol[coin.symbol];
    mine.insert(mine.end(), found.begin(), found.end());
    return {};
  };
  {
    uint64_t done = 0;
    auto scanning = in_completion_order<std::vector<detect::Bar>>(
        rt, st.coins.size(), kScanAtOnce,
        [&](size_t i) { return scan_one(net, st.coins[i].symbol, from, to); },
        [&](size_t i, Result<std::vector<detect::Bar>> bars) -> Result<void> {
          if (cancelled_now()) return fail("cancelled");
          // Counts every coin handled, including those whose scan failed.
          ++done;
          auto taken = take_candles(st.coins[i], std::move(bars));
          if (!taken) return taken;
          update(*host, change::CoinScanned{done, st.coins[i].symbol, st.moves.size()});
          return {};
        });
    auto scanned = co_await std::move(scanning);
    if (!scanned) co_return scanned;
  }
  if (!st.failed.empty()) {
    const std::set<std::string> again(st.failed.begin(), st.failed.end());
    // Cleared before the retries, so only coins that fail a second time are left here and end up
    // in coins_failed.
    st.failed.clear();
    // Retries run one at a time, in symbol order.
    for (const auto& coin : st.coins) {
      if (!again.contains(coin.symbol)) continue;
      if (cancelled_now()) co_return fail("cancelled");
      update(*host, change::RetryCoin{coin.symbol});  // the scan's count is full: the page names the coin tried again
      auto again_task = scan_one(net, coin.symbol, from, to);
      auto bars = co_await std::move(again_task);
      auto taken = take_candles(coin, std::move(bars));
      if (!taken) co_return taken;
    }
    update(*host, change::MovesFound{st.moves.size()});
  }
  // Start, then symbol, is the order control_windows needs; the scan added moves in completion
  // order.
  std::stable_sort(st.moves.begin(), st.moves.end(), [](const CoinMove& a, const CoinMove& b) {
    if (a.second.start != b.second.start) return a.second.start < b.second.start;
    return a.first.symbol < b.first.symbol;
  });

  // 4. What every window shares: the unlock calendar, the stored market caps, the signal settings.
  WindowCtx wctx;
  wctx.footprint = p.footprint;
  wctx.data_end = to;
  wctx.db = &host->db();
  {
    auto unlocks_hook = hooks.unlocks;
    // The unlock hook and the stored caps are read together in one job on the blocking pool.
    auto reading = rt.blocking([&host, &unlocks_hook] {
      return std::pair<json, json>(unlocks_hook ? unlocks_hook() : json(nullptr), stored_caps(host->db()));
    });
    auto shared = co_await std::move(reading);
    wctx.unlocks = std::move(shared.first);
    wctx.mcaps = std::move(shared.second);
  }
  if (wctx.unlocks.is_object()) {
    auto updated = wctx.unlocks.find("updated");
    // Unlock data counts as ready only when it is an object with a positive integer "updated".
    wctx.unlocks_ready = updated != wctx.unlocks.end() && exact_i64(*updated).value_or(0) > 0;
  }
  CoinLoad load;
  load.to = to;
  load.max_minutes = p.max_minutes;
  load.min_pct = p.min_pct;
  load.footprint = p.footprint;
  load.max_trade_pages = p.max_trade_pages;
  // Without custom settings, the default SignalConfig is used.
  load.sig_cfg = p.sig_cfg.value_or(aggregate::SignalConfig{});

  // 5. and 6. Control windows, then each coin's windows.
  std::vector<ControlWindow> controls;
  // With no baseline or no moves there are no controls, and the groups then hold only the move
  // windows of coins that moved.
  if (p.baseline && !st.moves.empty()) controls = control_windows(ctx.run_id, st.moves, from, to, p.max_minutes);
  std::vector<CoinGroup> groups = group_windows(st.moves, controls, st.coins);
  {
    size_t windows = 0;
    for (const auto& g : groups) windows += g.windows.size();
    // This total is what the measuring stage's window counts add up to.
    update(*host, change::BeginMoves{windows});
  }

  // 7. Measuring.
  auto shared_ctx = std::make_shared<const WindowCtx>(std::move(wctx));
  const auto moves_of = [&st](const std::string& symbol) {
    auto it = st.moves_by_symbol.find(symbol);
    // Returns a copy, which is empty for a coin without moves.
    return it == st.moves_by_symbol.end() ? std::vector<detect::Move>{} : it->second;
  };
  const auto take = [&st](CoinOutcome o) {
    for (auto& obj : o.objects) st.move_objects.push_back(std::move(obj));
    for (auto& f : o.move_flags) st.move_flags.push_back(std::move(f));
    for (auto& f : o.control_flags) st.control_flags.push_back(std::move(f));
  };
  uint64_t done = 0;
  std::vector<size_t> retries;
  {
    auto measuring = in_completion_order<CoinOutcome>(
        rt, groups.size(), kMeasureAtOnce,
        [&](size_t i) { return measure_one(net, shared_ctx, groups[i], moves_of(groups[i].coin.symbol), load, true); },
        [&](size_t i, Result<CoinOutcome> got) -> Result<void> {
          if (cancelled_now()) return fail("cancelled");
          if (!got) {
            if (is_cancelled(got.error())) return fail("cancelled");
            // A failed coin does not stop the stage; it is queued and retried once after every
            // group has reported.
            TW_LOG_WARN(kRunLog, "analyzer: {}: {} (will try again at the end)", groups[i].coin.symbol, got.error().message);
            retries.push_back(i);
            return {};
          }
          take(std::move(*got));
          // Progress counts windows, not coins.
          done += groups[i].windows.size();
          update(*host, change::CoinMeasured{done, groups[i].coin.symbol});
          return {};
        });
    auto stage = co_await std::move(measuring);
    if (!stage) co_return stage;
  }
  for (size_t i : retries) {
    const CoinGroup& group = groups[i];
    if (cancelled_now()) co_return fail("cancelled");
    update(*host, change::RetryCoin{group.coin.symbol});
    // The retry runs without the timing log line.
    auto again_task = measure_one(net, shared_ctx, group, moves_of(group.coin.symbol), load, false);
    auto got = co_await std::move(again_task);
    if (got) {
      take(std::move(*got));
    } else {
      if (is_cancelled(got.error())) co_return fail("cancelled");
      TW_LOG_WARN(kRunLog, "analyzer: {}: {}", group.coin.symbol, got.error().message);
      st.failed.push_back(group.coin.symbol);
    }
    // A coin that failed again still adds its windows, so progress reaches the total announced by
    // BeginMoves.
    done += group.windows.size();
    update(*host, change::Progress{done});
  }

  // 9. The record.
  std::stable_sort(st.move_objects.begin(), st.move_objects.end(), [](const json& a, const json& b) {
    const int64_t sa = start_of(a);
    const int64_t sb = start_of(b);
    if (sa != sb) return sa < sb;
    return symbol_of(a) < symbol_of(b);
  });
  uint64_t up = 0;
  uint64_t footprint_ok = 0;
  for (const auto& m : st.move_objects) {
    auto dir = m.find("dir");
    // Anything not marked "up" counts toward "down" below.
    if (dir != m.end() && dir->is_string() && *dir == "up") ++up;
    auto fp = m.find("footprint");
    if (fp != m.end() && fp->is_object()) {
      auto status = fp->find("status");
      // A footprint counts as usable when its status is "ok" or "truncated".
      if (status != fp->end() && status->is_string() && (*status == "ok" || *status == "truncated")) ++footprint_ok;
    }
  }
  json patterns = json::array();
  for (const auto& row : detect::patterns(st.move_flags, st.control_flags)) patterns.push_back(row.json());

  int64_t started = now;
  // The start time comes from the live status when that status belongs to this run; otherwise it
  // is `now`, taken at the start of this run.
  if (const json live = status(); live.is_object() && live.value("run_id", "") == ctx.run_id) {
    if (auto it = live.find("started"); it != live.end()) started = exact_i64(*it).value_or(now);
  }
  const uint64_t moves = st.move_objects.size();
  // "baseline" is the number of control windows actually measured, and "coins_failed" lists the
  // coins that failed their retry in either stage.
  json summary = {
      {"run_id", ctx.run_id},
      {"started", started},
      {"finished", host->clock().now_ms()},
      {"params", p.json()},
      {"from", from},
      {"to", to},
      {"coins", st.coins.size()},
      {"coins_failed", st.failed},
      {"moves", moves},
      {"up", up},
      {"down", moves - up},
      {"baseline", st.control_flags.size()},
      {"footprint_ok", footprint_ok},
  };
  json record = {
      {"moves", std::move(st.move_objects)},
      {"notes", run_notes()},
      {"patterns", std::move(patterns)},
      {"run_id", ctx.run_id},
      {"summary", std::move(summary)},
  };
  const auto folder = hooks.folder;
  // Saving runs on the blocking pool, and a folder hook chooses where the record goes.
  auto saving = rt.blocking([&record, &folder] { return folder ? save_run(*folder, record) : save_run(record); });
  auto saved = co_await std::move(saving);
  co_return saved;
}

RunBody run_body(RunHooks hooks) {
  // Binds the hooks into a function that takes only the run context.
  return [hooks = std::move(hooks)](RunCtx ctx) { return run(std::move(ctx), hooks); };
}

}  // namespace tw::analyzer
