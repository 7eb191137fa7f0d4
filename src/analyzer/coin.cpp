/*
 * Loads one coin's market series around its windows in a single concurrent pass. anchors and
 * data_end turn the windows into one span [A, E). fetch_coin then spawns twelve downloads on the
 * host runtime, each through into, which writes the result into that download's own member of a
 * shared Slots. The slots are read only after every task is joined. Cancellation is checked first,
 * then the one-minute perpetual candles, which are required; the other series are moved over as
 * they stand. The five-minute candles feed move detection, and footprint segments load last when
 * asked.
 */
#include "analyzer/coin.h"

#include <algorithm>
#include <memory>

#include "bt/history/resolve.h"
#include "feeds/host.h"

namespace tw::analyzer {

namespace {

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 86'400'000;

// What the twelve downloads leave; each writes only its own member.
struct Slots {
  // Result members start as failures, so a download that threw before writing reads as not loaded;
  // the vector members stay empty instead.
  Result<std::vector<detect::Bar>> m1 = fail("not loaded");
  Result<std::vector<detect::Bar>> spot = fail("not loaded");
  Result<std::vector<detect::Bar>> h1 = fail("not loaded");
  Result<std::vector<detect::Bar>> m5 = fail("not loaded");
  std::vector<FdPoint> oi, glsr, ttar, ttpr, taker;
  std::vector<FundingPoint> funding;
  std::vector<PricePoint> mark, index;
};

// Runs one download and keeps its result; holds the run's access and the slots while it runs.
template <class T>
net::Task<void> into(std::shared_ptr<Net> keep_net, std::shared_ptr<Slots> keep_slots, T* out, net::Task<T> download) {
  // The shared pointers are coroutine parameters, so they live in the frame and keep Net and the
  // slots alive while the download runs.
  T value = co_await std::move(download);
  *out = std::move(value);
  (void)keep_net;
  (void)keep_slots;
}

}  // namespace

int64_t data_end(const Window& w, int64_t to) {
  // For a move the data end is one minute past its end, raised to `to`, then capped at 31 minutes
  // past its end. Example: a move ending at to − 40 min gives max(to − 39 min, to) = to, capped at
  // to − 9 min.
  if (!w.move) return w.start;
  return std::min(std::max(w.move->end + kMin, to), w.move->end + 31 * kMin);
}

Anchors anchors(const std::vector<Window>& windows, int64_t to) {
  Anchors a;
  // An empty list gives all four anchors as zero.
  if (windows.empty()) return a;
  a.first = windows.front().start;
  a.last = data_end(windows.front(), to);
  for (const auto& w : windows) {
    a.first = std::min(a.first, w.start);
    a.last = std::max(a.last, data_end(w, to));
  }
  a.start = a.first - kPreWindowMs;
  // Raising E to at least A + 1 min keeps the span from being empty, even when every window is a
  // control window.
  a.end = std::max(a.last, a.start + kMin);
  return a;
}

net::Task<Result<CoinData>> fetch_coin(std::shared_ptr<Net> net, Coin coin, std::vector<Window> windows, CoinLoad load) {
  CoinData data;
  data.spot_symbol = bt::metric_data::CoinMeta::from_symbol(coin.symbol).spot_symbol;
  const Anchors an = anchors(windows, load.to);
  const int64_t A = an.start;
  const int64_t E = an.end;
  const std::string& sym = coin.symbol;

  auto slots = std::make_shared<Slots>();
  net::Runtime& rt = net->host().runtime();
  std::vector<net::TaskHandle> running;
  const auto start = [&]<class T>(T* out, net::Task<T> download) {
    running.push_back(rt.spawn(into(net, slots, out, std::move(download))));
  };
  start(&slots->m1, net->klines(sym, "1m", kMin, A - kDay, E, false));
  start(&slots->spot, net->klines(data.spot_symbol, "1m", kMin, A, E, true));
  start(&slots->h1, net->klines(sym, "1h", kHour, A - 110 * kHour, E, false));
  start(&slots->m5, net->klines(sym, "5m", 5 * kMin, an.first - 3 * kDay, E, false));
  start(&slots->oi, net->fd("oi", sym, A - 10 * kMin, E));
  start(&slots->glsr, net->fd("glsr", sym, A - 10 * kMin, E));
  start(&slots->ttar, net->fd("ttar", sym, A - 10 * kMin, E));
  start(&slots->ttpr, net->fd("ttpr", sym, A - 10 * kMin, E));
  start(&slots->taker, net->fd("taker", sym, A - 10 * kMin, E));
  start(&slots->funding, net->funding(sym, A - 9 * kHour, E));
  start(&slots->mark, net->price_1m("mark", sym, A, E));
  start(&slots->index, net->price_1m("index", sym, A, E));
  // Every task is joined before any slot is read, because the tasks write the slots.
  for (auto& task : running) {
    auto ended = co_await task.join();
    (void)ended;  // a download that threw leaves its slot as it was: not loaded, or empty
  }

  // This is checked before the minute candles, so a cancelled run reports "cancelled" even when
  // those failed too.
  if (net->cancelled()) co_return fail("cancelled");
  if (!slots->m1) co_return fail("klines: " + slots->m1.error().message);
  data.m1 = std::move(*slots->m1);
  if (slots->h1) data.h1 = std::move(*slots->h1);
  if (slots->m5) {
    // Example: max_minutes 15 gives a 3-bar window; anything below 5 would divide to 0 and is
    // raised to 1.
    const size_t window = static_cast<size_t>(std::max<int64_t>(1, load.max_minutes / 5));
    data.earlier_moves = detect::find_moves(*slots->m5, window, load.min_pct);
  }
  if (slots->spot && !slots->spot->empty()) data.spot_m1 = std::move(*slots->spot);
  data.oi = std::move(slots->oi);
  data.glsr = std::move(slots->glsr);
  data.ttar = std::move(slots->ttar);
  data.ttpr = std::move(slots->ttpr);
  data.taker = std::move(slots->taker);
  data.funding = std::move(slots->funding);
  data.mark = std::move(slots->mark);
  data.index = std::move(slots->index);

  if (load.footprint) {
    // The windows are moved here because anchors has already used them.
    auto segments = co_await footprint_segments(*net, sym, coin.tick, std::move(windows), data.m1, load.max_trade_pages,
                                                load.sig_cfg);
    if (!segments) co_return std::unexpected(std::move(segments.error()));
    data.fp = std::move(*segments);
  }
  co_return data;
}

}  // namespace tw::analyzer
