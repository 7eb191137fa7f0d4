/*
 * Fetches into the trainer database the history a coin's market context reads around a cursor, one
 * step and one gap at a time. Each ensure_ function clamps its range to finished time and asks
 * coverage for the uncovered sub-ranges. It then downloads each gap from Binance and stores the
 * rows and their coverage in one database step. prepare_ahead calls these steps in a fixed order
 * and turns each failure into a labelled warning through note. gaps and covered wrap the coverage
 * table in database tasks.
 */
#include "bt/context/prepare.h"

#include <algorithm>

#include "base/num.h"
#include "bt/store/db_task.h"
#include "bt/store/market_tables.h"

namespace tw::bt::metric_data {

namespace {

constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kSettleMs = 7'200'000;       // futures data younger than this may still change
constexpr int64_t kFdOldestMs = 2'505'600'000;  // Binance keeps 30 days of futures data; 29 to be safe

int64_t floor_to(int64_t t, int64_t len) { return base::floor_div(t, len) * len; }

template <class F>
auto on_db(const ingest::Env& env, F fn) {
  return with_db(env.db, env.runtime, std::move(fn));
}

// One futures-data series: its kind name, how far before the cursor it is fetched, and whether it
// takes the hourly or the five-minute ahead span.
struct FdKind {
  const char* kind;
  int64_t lookback_ms;
  bool hourly;
};
// The five 5-minute kinds look back 30 minutes and the two hourly kinds 27 hours; prepare_ahead
// fetches them in this order.
constexpr FdKind kFdKinds[] = {
    {"oi_5m", 1'800'000, false},    {"glsr_5m", 1'800'000, false}, {"ttar_5m", 1'800'000, false},
    {"ttpr_5m", 1'800'000, false},  {"taker_5m", 1'800'000, false}, {"oi_1h", 97'200'000, true},
    {"glsr_1h", 97'200'000, true},
};

// A success adds nothing, and an error whose text starts with "offline mode" is dropped; any other
// error becomes "label: text".
void note(std::vector<std::string>& warnings, const char* label, const Result<void>& outcome) {
  if (outcome) return;
  const std::string& text = outcome.error().message;
  if (text.starts_with("offline mode")) return;
  warnings.push_back(std::string(label) + ": " + text);
}

}  // namespace

net::Task<Result<std::vector<coverage::Interval>>> gaps(ingest::Env env, std::string ticker, std::string key,
                                                       int64_t from, int64_t to) {
  // Loading the coverage list and computing its gaps happen in one database step, so the lock is
  // taken only once.
  auto out = co_await on_db(env, [&](db::Conn& conn) -> Result<std::vector<coverage::Interval>> {
    auto list = coverage::load(conn, ticker, key);
    if (!list) return std::unexpected(list.error());
    return coverage::gaps(*list, from, to);
  });
  co_return out;
}

net::Task<Result<void>> covered(ingest::Env env, std::string ticker, std::string key, int64_t from, int64_t to) {
  auto out = co_await on_db(env, [&](db::Conn& conn) { return coverage::add(conn, ticker, key, from, to); });
  co_return out;
}

net::Task<Result<void>> ensure_daily(ingest::Env env, CoinMeta coin, bool spot, int64_t from, int64_t to) {
  const std::string ticker = spot ? coin.spot_symbol : coin.symbol;
  const std::string key = spot ? "d_spot" : "d_fut";
  const std::string source = spot ? "spot_1d" : "binance_1d";
  const int64_t start = floor_to(from, kDayMs);
  // end is capped at the start of today, so the unfinished day is never fetched or marked covered;
  // with `to` in the future and now at noon, end is today's 00:00.
  const int64_t end = std::min(floor_to(env.clock->now_ms(), kDayMs), to);
  // An empty or inverted range succeeds without touching the database or the network.
  if (end <= start) co_return Result<void>();
  auto open = co_await gaps(env, ticker, key, start, end);
  if (!open) co_return Result<void>(std::unexpected(open.error()));
  for (const auto& gap : *open) {
    auto rows = co_await env.feeds.binance->klines_daily(spot, ticker, gap.start, gap.end);
    if (!rows) co_return Result<void>(std::unexpected(rows.error()));
    // Rows and coverage are written in one step. A failed upsert returns before the gap is marked
    // covered, so that gap is asked again on the next run.
    auto stored = co_await on_db(env, [&](db::Conn& conn) -> Result<void> {
      if (auto up = db::upsert_daily(conn, ticker, source, *rows); !up) return up;
      return coverage::add(conn, ticker, key, gap.start, gap.end);
    });
    // The first failing gap ends the call, and the gaps already stored stay covered.
    if (!stored) co_return stored;
  }
  co_return Result<void>();
}

net::Task<Result<void>> ensure_price_1m(ingest::Env env, std::string ticker, std::string kind, int64_t from, int64_t to) {
  const std::string key = "px_" + kind;
  const int64_t start = floor_to(from, kMinuteMs);
  // As with days, the current minute is never fetched: end is capped at the start of the minute
  // now falls in.
  const int64_t end = std::min(floor_to(env.clock->now_ms(), kMinuteMs), to);
  if (end <= start) co_return Result<void>();
  auto open = co_await gaps(env, ticker, key, start, end);
  if (!open) co_return Result<void>(std::unexpected(open.error()));
  for (const auto& gap : *open) {
    auto rows = co_await env.feeds.binance->price_klines_1m(kind, ticker, gap.start, gap.end);
    if (!rows) co_return Result<void>(std::unexpected(rows.error()));
    auto stored = co_await on_db(env, [&](db::Conn& conn) -> Result<void> {
      if (auto up = db::upsert_price_1m(conn, ticker, kind, *rows); !up) return up;
      return coverage::add(conn, ticker, key, gap.start, gap.end);
    });
    if (!stored) co_return stored;
  }
  co_return Result<void>();
}

net::Task<Result<void>> ensure_fd(ingest::Env env, std::string ticker, std::string kind, int64_t from, int64_t to,
                                  int64_t cursor_ms) {
  const std::string key = "fd_" + kind;
  const int64_t now = env.clock->now_ms();
  const int64_t end = std::min(now, to);
  if (end <= from) co_return Result<void>();
  // settled is two hours before now, capped at end; only data before it is ever recorded as
  // covered.
  const int64_t settled = std::min(base::sat_sub(now, kSettleMs), end);
  // oldest is 29 days before now; saturating subtraction keeps a small now from going past the
  // int64 limit.
  const int64_t oldest = base::sat_sub(now, kFdOldestMs);

  // The whole covered pass is skipped when all of [from, to) is younger than two hours.
  if (base::sat_sub(now, kSettleMs) > from) {
    auto open = co_await gaps(env, ticker, key, from, settled);
    if (!open) co_return Result<void>(std::unexpected(open.error()));
    for (const auto& gap : *open) {
      // The part of a gap older than 29 days is not requested. A gap lying wholly before oldest
      // makes no request, yet it is still marked covered.
      const int64_t s = std::max(oldest, gap.start);
      std::vector<db::FdPoint> points;
      if (gap.end > s) {
        auto got = co_await env.feeds.binance->futures_data(ticker, kind, s, gap.end);
        if (!got) co_return Result<void>(std::unexpected(got.error()));
        points = std::move(*got);
      }
      auto stored = co_await on_db(env, [&](db::Conn& conn) -> Result<void> {
        // An empty download stores nothing, but the gap is still recorded as covered.
        if (!points.empty()) {
          if (auto up = db::upsert_fd(conn, ticker, kind, points); !up) return up;
        }
        return coverage::add(conn, ticker, key, gap.start, gap.end);
      });
      if (!stored) co_return stored;
    }
  }

  // The unsettled tail is asked again on every run, and a reader as of the cursor only sees points
  // up to it: a cursor before the tail has no use for it, and each ask costs a slot of the client's
  // futures-data pacing that the recorder and other sessions share.
  const int64_t tail = std::max({oldest, settled, from});
  if (end > tail && cursor_ms >= tail) {
    auto got = co_await env.feeds.binance->futures_data(ticker, kind, tail, end);
    if (!got) co_return Result<void>(std::unexpected(got.error()));
    // The tail's points are upserted but never added to coverage, so they are asked again on each
    // run.
    if (!got->empty()) {
      auto stored = co_await on_db(env, [&](db::Conn& conn) { return db::upsert_fd(conn, ticker, kind, *got); });
      if (!stored) co_return stored;
    }
  }
  co_return Result<void>();
}

net::Task<Result<void>> ensure_cg(ingest::Env env, std::shared_ptr<coingecko::Coingecko> coingecko, CoinMeta coin) {
  const coingecko::Store store{env.db, env.runtime};
  // Each call goes through the database-backed store, and the id found here is what the next two
  // calls need.
  auto id = co_await coingecko->coin_id(store, coin.base);
  if (!id) co_return Result<void>(std::unexpected(id.error()));
  auto market = co_await coingecko->markets(store, *id);
  if (!market) co_return Result<void>(std::unexpected(market.error()));
  auto chart = co_await coingecko->chart(store, *id);
  if (!chart) co_return Result<void>(std::unexpected(chart.error()));
  co_return Result<void>();
}

net::Task<std::vector<std::string>> prepare_ahead(ingest::Env env, std::shared_ptr<coingecko::Coingecko> coingecko,
                                                  std::string symbol, int64_t onboard_ms, int64_t cursor_ms,
                                                  Spans spans) {
  const CoinMeta coin = CoinMeta::from_symbol(symbol);
  const int64_t t = cursor_ms;
  // Saturating arithmetic keeps a cursor near the int64 limits from overflowing.
  auto after = [t](int64_t span) { return base::sat_add(t, span); };
  auto before = [t](int64_t span) { return base::sat_sub(t, span); };
  const ingest::Reporter quiet;
  std::vector<std::string> warnings;

  // Futures minutes are fetched from 101 hours before the cursor, spot minutes from 25 hours
  // before.
  auto futures_1m = co_await ingest::ensure_range(env, symbol, "binance", before(363'600'000), after(spans.ahead_1m_ms), quiet);
  note(warnings, "futures 1m", futures_1m);
  auto spot_1m = co_await ingest::ensure_range(env, coin.spot_symbol, "spot", before(90'000'000), after(spans.ahead_1m_ms), quiet);
  note(warnings, "spot 1m", spot_1m);
  // Futures days are fetched from onboarding, spot days from 12 days before the cursor, and
  // funding from 10 days before.
  auto futures_daily = co_await ensure_daily(env, coin, false, onboard_ms, after(spans.ahead_daily_ms));
  note(warnings, "futures daily", futures_daily);
  auto spot_daily = co_await ensure_daily(env, coin, true, before(1'036'800'000), after(spans.ahead_daily_ms));
  note(warnings, "spot daily", spot_daily);
  auto funding = co_await ingest::ensure_funding(env, env.feeds.binance, symbol, before(864'000'000), after(spans.ahead_1m_ms));
  note(warnings, "funding", funding);
  // Mark and index minutes start 5 minutes before the cursor, premium minutes 9 hours before.
  auto mark = co_await ensure_price_1m(env, symbol, "mark", before(300'000), after(spans.ahead_px_ms));
  note(warnings, "mark price", mark);
  auto index = co_await ensure_price_1m(env, symbol, "index", before(300'000), after(spans.ahead_px_ms));
  note(warnings, "index price", index);
  auto premium = co_await ensure_price_1m(env, symbol, "premium", before(32'400'000), after(spans.ahead_px_ms));
  note(warnings, "premium index", premium);
  // Each kind is given the cursor, so its unsettled tail is only asked for when the cursor lies in
  // it.
  for (const auto& k : kFdKinds) {
    auto fd = co_await ensure_fd(env, symbol, k.kind, before(k.lookback_ms),
                                 after(k.hourly ? spans.ahead_fd1h_ms : spans.ahead_fd5m_ms), t);
    note(warnings, k.kind, fd);
  }
  // CoinGecko runs last, and a failure there is only a warning like any other step's.
  auto cg = co_await ensure_cg(env, coingecko, coin);
  note(warnings, "CoinGecko", cg);
  co_return warnings;
}

}  // namespace tw::bt::metric_data
