// History ingest: before the trainer shows or simulates a stretch of the past it asks the ingest to
// make that stretch present in the trainer database. Each kind of history is tracked by coverage
// under a key (the candle source for one-minute candles, "tf:{bar_ms}:{source}" for native bars,
// "funding"); an operation downloads only the gaps, stores every page and marks what it stored as
// covered, so a second call over the same range makes no request and an interrupted one resumes.
//
// The operations are coroutines: the database is used on the blocking pool under the database's
// mutex, only for short steps, never across a request. A caller may drop a call while it waits
// (the trainer's shared cancel signal); what was stored and covered before stays.
//
// The latest minute, bar or funding time is only fetched `grace_ms` after it closed, so a value the
// venue may still correct is never covered for good.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "bt/history/clients.h"
#include "bt/store/conn.h"
#include "net/runtime.h"

namespace tw::bt::model {

// The trainer's chart timeframes.
enum class Tf { m1, m5, m15, h1, h4, d1 };

int64_t bar_ms(Tf tf);
const char* interval(Tf tf);  // "1m", "5m", "15m", "1h", "4h", "1d"

}  // namespace tw::bt::model

namespace tw::bt::ingest {

// Called with (done, total) in milliseconds of history.
using Reporter = std::function<void(int64_t done, int64_t total)>;

struct Env {
  db::Handle db;
  feeds::Feeds feeds;
  net::Runtime* runtime = nullptr;  // for the database steps
  base::Clock* clock = &base::system_clock();
  int64_t grace_ms = 5000;
};

// One-minute candles of source "binance", "spot" or "bitunix" over [from, to).
net::Task<Result<void>> ensure_range(Env env, std::string symbol, std::string source, int64_t from, int64_t to,
                                     Reporter reporter);
// What a chart at `tf` needs over [from, to): the complete bars natively, all the forming bar's
// minutes (from its open, also when `from` lies inside it).
net::Task<Result<void>> ensure_view(Env env, std::string symbol, std::string source, model::Tf tf, int64_t from,
                                    int64_t to, Reporter reporter);
// The minute that ends at `t`, whose close is the price at a cursor `t`. A view ending on a bar
// boundary has no forming bar, so loading it brings no minute.
net::Task<Result<void>> ensure_minute_before(Env env, std::string symbol, std::string source, int64_t t);
// Complete bars of `tf` as the venue publishes them ("binance" or "bitunix").
net::Task<Result<void>> ensure_tf_native(Env env, std::string symbol, std::string source, model::Tf tf,
                                         int64_t from, int64_t to);
// Binance USDT-M funding rates over [from, to), whatever source the symbol replays from.
net::Task<Result<void>> ensure_funding(Env env, std::shared_ptr<binance::Binance> client, std::string symbol,
                                       int64_t from, int64_t to);

// The current UTC time in whole milliseconds.
int64_t now_ms();

}  // namespace tw::bt::ingest
