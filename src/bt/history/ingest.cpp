/*
 * Fills the trainer database with candles and funding rates for a time range, fetching only what
 * its coverage records mark as missing. Each entry point floors the range to bars, clips it at now
 * minus a grace period and asks coverage for the gaps. It then fetches each gap from the chosen
 * source and writes the rows together with their coverage. ensure_view picks the path by
 * timeframe: one-minute views use ensure_range, while other timeframes fill whole bars through
 * ensure_tf_native and load the forming bar's minutes through ensure_range.
 */
#include "bt/history/ingest.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "base/num.h"
#include "bt/store/candles.h"
#include "bt/store/coverage.h"
#include "bt/store/db_task.h"
#include "bt/store/market_tables.h"

namespace tw::bt::model {

// A value outside the listed timeframes falls back to one minute, as interval also does.
int64_t bar_ms(Tf tf) {
  switch (tf) {
    case Tf::m1: return 60'000;
    case Tf::m5: return 300'000;
    case Tf::m15: return 900'000;
    case Tf::h1: return 3'600'000;
    case Tf::h4: return 14'400'000;
    case Tf::d1: return 86'400'000;
  }
  return 60'000;
}

const char* interval(Tf tf) {
  switch (tf) {
    case Tf::m1: return "1m";
    case Tf::m5: return "5m";
    case Tf::m15: return "15m";
    case Tf::h1: return "1h";
    case Tf::h4: return "4h";
    case Tf::d1: return "1d";
  }
  return "1m";
}

}  // namespace tw::bt::model

namespace tw::bt::ingest {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

using Intervals = std::vector<coverage::Interval>;

// Gives the start of the len-long bar that contains t: 90 000 with 60 000 gives 60 000.
int64_t floor_to(int64_t t, int64_t len) { return base::floor_div(t, len) * len; }

template <class F>
auto with_db(const Env& env, F fn) {
  return bt::with_db(env.db, env.runtime, std::move(fn));
}

// Loading the coverage and computing the gaps happen inside a single with_db call.
net::Task<Result<Intervals>> gaps_of(const Env& env, const std::string& symbol, const std::string& key, int64_t a,
                                     int64_t b) {
  auto out = co_await with_db(env, [&](db::Conn& conn) -> Result<Intervals> {
    auto covered = coverage::load(conn, symbol, key);
    if (!covered) return std::unexpected(covered.error());
    return coverage::gaps(*covered, a, b);
  });
  co_return out;
}

net::Task<Result<void>> cover(const Env& env, const std::string& symbol, const std::string& key, int64_t a, int64_t b) {
  auto out = co_await with_db(env, [&](db::Conn& conn) { return coverage::add(conn, symbol, key, a, b); });
  co_return out;
}

// A null reporter means no progress is wanted.
void report(const Reporter& reporter, int64_t done, int64_t total) {
  if (reporter) reporter(done, total);
}

}  // namespace

net::Task<Result<void>> ensure_range(Env env, std::string symbol, std::string source, int64_t from, int64_t to,
                                     Reporter reporter) {
  const int64_t start = floor_to(from, kMinuteMs);
  // The end is clipped at now minus grace_ms and floored to a minute: now at 10:00:30 with 60 s of
  // grace gives 09:59:00.
  const int64_t end = std::min(floor_to(env.clock->now_ms() - env.grace_ms, kMinuteMs), to);
  if (start >= end) co_return Result<void>();
  auto gaps = co_await gaps_of(env, symbol, source, start, end);
  if (!gaps) co_return Result<void>(std::unexpected(gaps.error()));
  int64_t total = 0;
  // The total is the sum of the gap lengths only, so progress counts what is missing, not the
  // whole range.
  for (const auto& g : *gaps) total += g.end - g.start;
  int64_t done = 0;
  for (const auto& gap : *gaps) {
    const bool forward = source == "binance" || source == "spot";
    // An unknown source fails at its first gap, before any fetch; with no gaps the call returns
    // success.
    if (!forward && source != "bitunix") co_return Result<void>(fail("unknown candle source " + source));
    int64_t fetched = 0;
    int64_t covered_until = gap.start;
    const int64_t length = gap.end - gap.start;
    binance::PageSink<Candle> store = [&](std::vector<Candle> page) -> net::Task<Result<void>> {
      // Relies on a non-empty page ordered by open time, since lo and hi come from its first and
      // last minute.
      const int64_t lo = page.front().open_time;
      const int64_t hi = page.back().open_time + kMinuteMs;
      auto stored = co_await with_db(env, [&](db::Conn& conn) {
        // The minutes and their coverage in one transaction: one commit per page, and never
        // minutes marked covered without their rows or the other way round.
        return db::in_transaction(conn, "BEGIN IMMEDIATE", [&]() -> Result<void> {
          if (auto up = db::upsert_1m(conn, symbol, source, page); !up) return up;
          // Forward pages grow the coverage without holes from the gap's start, the stretch before a
          // listing included; a backward page covers its own span.
          return forward ? coverage::add(conn, symbol, source, covered_until, hi) : coverage::add(conn, symbol, source, lo, hi);
        });
      });
      if (!stored) co_return stored;
      // Only forward pages move covered_until, so the next forward page's coverage starts where
      // this one ended.
      if (forward) covered_until = hi;
      fetched += hi - lo;
      // Capped at the gap's length, so the progress reported for this gap never passes it.
      report(reporter, done + std::min(length, fetched), total);
      co_return Result<void>();
    };
    Result<void> fetch;
    if (source == "binance") fetch = co_await env.feeds.binance->klines_1m(symbol, gap.start, gap.end, store);
    else if (source == "spot") fetch = co_await env.feeds.binance->spot_klines_1m(symbol, gap.start, gap.end, store);
    else fetch = co_await env.feeds.bitunix->klines_1m(symbol, gap.start, gap.end, store);
    if (!fetch) co_return fetch;
    // Once the client has finished, the whole gap is marked covered, minutes that no page returned
    // included, so the same gap is not fetched again.
    auto closed = co_await cover(env, symbol, source, gap.start, gap.end);
    if (!closed) co_return closed;
    // done moves on by the full gap length, replacing the capped per-page figure.
    done += length;
    report(reporter, done, total);
  }
  co_return Result<void>();
}

net::Task<Result<void>> ensure_tf_native(Env env, std::string symbol, std::string source, model::Tf tf,
                                         int64_t from, int64_t to) {
  const int64_t bar = model::bar_ms(tf);
  const int64_t start = floor_to(from, bar);
  // Only whole bars are stored, so coverage never reaches into the bar that contains `to`.
  const int64_t end = floor_to(std::min(env.clock->now_ms() - env.grace_ms, to), bar);
  if (start >= end) co_return Result<void>();
  // The coverage key depends on bar length and source, such as "tf:3600000:binance", and is kept
  // apart from minute coverage.
  const std::string key = "tf:" + std::to_string(bar) + ":" + source;
  auto gaps = co_await gaps_of(env, symbol, key, start, end);
  if (!gaps) co_return Result<void>(std::unexpected(gaps.error()));
  for (const auto& gap : *gaps) {
    std::vector<Candle> bars;
    if (source == "binance") {
      auto got = co_await env.feeds.binance->klines_tf(symbol, model::interval(tf), bar, gap.start, gap.end);
      if (!got) co_return Result<void>(std::unexpected(got.error()));
      bars = std::move(*got);
    } else if (source == "bitunix") {
      binance::PageSink<Candle> collect = [&bars](std::vector<Candle> page) -> net::Task<Result<void>> {
        bars.insert(bars.end(), page.begin(), page.end());
        co_return Result<void>();
      };
      auto got = co_await env.feeds.bitunix->klines(symbol, model::interval(tf), gap.start, gap.end, collect);
      if (!got) co_return got;
      // Bitunix pages are gathered first and then sorted by open time before storing.
      std::sort(bars.begin(), bars.end(), [](const Candle& a, const Candle& b) { return a.open_time < b.open_time; });
    } else {
      co_return Result<void>(fail("no native candles for source " + source));
    }
    // Drops bars that would end after `end`, so the stored rows stay within the range being
    // covered.
    std::erase_if(bars, [&](const Candle& k) { return k.open_time + bar > end; });
    auto stored = co_await with_db(env, [&](db::Conn& conn) {
      return db::in_transaction(conn, "BEGIN IMMEDIATE", [&]() -> Result<void> {
        if (auto up = db::upsert_tf(conn, symbol, source, bar, bars); !up) return up;
        // The whole gap is marked covered even when fewer bars came back.
        return coverage::add(conn, symbol, key, gap.start, gap.end);
      });
    });
    if (!stored) co_return stored;
  }
  co_return Result<void>();
}

net::Task<Result<void>> ensure_view(Env env, std::string symbol, std::string source, model::Tf tf, int64_t from,
                                    int64_t to, Reporter reporter) {
  if (tf == model::Tf::m1) {
    auto out = co_await ensure_range(env, symbol, source, from, to, std::move(reporter));
    co_return out;
  }
  const int64_t bar = model::bar_ms(tf);
  // Example on h1: with `from` at 10:20 and `to` at 12:40, the 10:00 and 11:00 bars come from
  // native candles, and the minutes from 12:00 to 12:40 come from ensure_range.
  const int64_t from_bar = floor_to(from, bar);
  const int64_t to_bar = floor_to(to, bar);
  if (from_bar < to_bar) {
    // Bars already stored are read first, so only runs of missing opens go to the native fetch.
    auto have = co_await with_db(env, [&](db::Conn& conn) { return db::cached_opens(conn, symbol, source, bar, from_bar, to_bar); });
    if (!have) co_return Result<void>(std::unexpected(have.error()));
    for (const auto& run : db::missing_runs(*have, from_bar, to_bar, bar)) {
      auto native = co_await ensure_tf_native(env, symbol, source, tf, run.start, run.end);
      if (!native) co_return native;
    }
  }
  // The forming bar is built from its minutes, so all of them are loaded, also those before `from`;
  // otherwise its open, high and low would be those of the minutes after `from` only.
  auto out = co_await ensure_range(env, symbol, source, to_bar, to, std::move(reporter));
  co_return out;
}

net::Task<Result<void>> ensure_minute_before(Env env, std::string symbol, std::string source, int64_t t) {
  // Loads the single minute that opens one minute before t, with no progress reporting.
  auto out = co_await ensure_range(env, std::move(symbol), std::move(source), base::sat_sub(t, kMinuteMs), t, nullptr);
  co_return out;
}

net::Task<Result<void>> ensure_funding(Env env, std::shared_ptr<binance::Binance> client, std::string symbol,
                                       int64_t from, int64_t to) {
  // Funding is not floored to bars: gaps use the raw times, clipped at now minus grace.
  const int64_t end = std::min(env.clock->now_ms() - env.grace_ms, to);
  if (end <= from) co_return Result<void>();
  auto gaps = co_await gaps_of(env, symbol, "funding", from, end);
  if (!gaps) co_return Result<void>(std::unexpected(gaps.error()));
  for (const auto& gap : *gaps) {
    // Each page is written in its own with_db call, but coverage is added only after the client
    // returns for the whole gap, so a gap that fails partway is fetched again.
    binance::PageSink<db::FundingRow> store = [&](std::vector<db::FundingRow> rows) -> net::Task<Result<void>> {
      auto stored = co_await with_db(env, [&](db::Conn& conn) { return db::upsert_funding(conn, symbol, rows); });
      co_return stored;
    };
    // Uses the client passed in, not env.feeds.binance.
    auto got = co_await client->funding_rates(symbol, gap.start, gap.end, store);
    if (!got) co_return got;
    auto closed = co_await cover(env, symbol, "funding", gap.start, gap.end);
    if (!closed) co_return closed;
  }
  co_return Result<void>();
}

}  // namespace tw::bt::ingest
