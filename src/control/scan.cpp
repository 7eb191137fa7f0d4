/*
 * Runs a market scan. It fetches the USDT perpetual symbol list, loads four exchange-wide lists
 * into one row per symbol and drops symbols under the volume floor. A pool of worker coroutines
 * then claims symbols one at a time from a shared counter. Each worker fetches a symbol's
 * positioning ratios and weekly median, hands them with the symbol's row to judge, and reports
 * every finished symbol, matched or not, to the ScanSink. Before the symbol list and before each
 * claim, the scan waits while the fetch budget is low.
 */
#include "control/scan.h"

#include "base/log.h"
#include "base/symbol.h"
#include "control/binance_url.h"
#include "control/fetch_all.h"
#include "control/jsfmt.h"
#include "json/json.h"
#include "net/sleep.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace tw::control::scan {

namespace {

using nlohmann::json;
using jsfmt::parse_float;

// NaN stands for every missing number: not an object, no such key, or a value parse_float cannot
// read (the tests show "x" reading as NaN).
double read(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nan("");
  auto it = obj.find(key);
  return it == obj.end() ? std::nan("") : parse_float(*it);
}

// The pointer refers into obj and is only valid while obj lives unchanged; it is null when the
// member is absent or not a string, so a numeric symbol such as 5 is skipped by callers.
const std::string* text_member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The state one scan's workers share; symbols, rows, traits and deps are set before any worker
// starts and are only read afterwards.
struct Shared {
  std::vector<std::string> symbols;
  std::shared_ptr<const Rows> rows;
  std::vector<ScanTrait> traits;
  std::shared_ptr<fetch::Fetch> fetch;
  std::shared_ptr<ScanSink> sink;
  ScanDeps deps;
  // Each fetch_add hands one worker one index, so every symbol is checked exactly once; a claim
  // past the end tells that worker to stop.
  std::atomic<size_t> next{0};
  // Counts finished symbols, so the count passed to checked runs 1..n even though symbols finish
  // out of index order.
  std::atomic<uint64_t> done{0};
};

boost::asio::awaitable<void> scan_worker(std::shared_ptr<Shared> s, fetch::Context ctx) {
  const size_t n = s->symbols.size();
  for (;;) {
    // The hold-back comes before the claim, so a worker waiting on the budget has not yet taken an
    // index.
    co_await hold_back_while_budget_is_low(*s->fetch, *s->sink, ctx, *s->deps.clock, s->deps.hold_back_ms);
    const size_t i = s->next.fetch_add(1);
    if (i >= n) co_return;
    // A fresh tally per symbol: answers without any fetch mean every request of this symbol came
    // from stored answers.
    auto tally = std::make_shared<cache::Tally>();
    std::optional<ScanItem> item =
        co_await scan_symbol(s->fetch, ctx.with_tally(tally), s->deps.bases, s->symbols[i], s->rows, s->traits);
    if (tally->answered > 0 && tally->fetched == 0) s->sink->from_cache();
    const uint64_t d = s->done.fetch_add(1) + 1;
    // Every claimed symbol is reported, with an item or without one, so done reaches n once all
    // workers finish.
    s->sink->checked(d, n, i, std::move(item));
  }
}

}  // namespace

// back() is the newest entry (asked with limit 1). A missing longShortRatio gives NaN, not
// nothing, so scan_symbol's fallback does not fire for it.
std::optional<double> last_ratio(const std::optional<json>& answer) {
  if (!answer || !answer->is_array() || answer->empty()) return std::nullopt;
  return read(answer->back(), "longShortRatio");
}

boost::asio::awaitable<void> hold_back_while_budget_is_low(fetch::Fetch& fetch, ScanSink& sink, const fetch::Context& ctx,
                                                           base::Clock& clock, int64_t step_ms) {
  // waiting(true) and waiting(false) come as a pair, and only when the budget was low on entry;
  // when the budget is fine, the cost is one check and no event.
  if (!fetch.budget_low(ctx)) co_return;
  sink.waiting(true);
  while (fetch.budget_low(ctx)) co_await net::sleep_for(clock, step_ms);
  sink.waiting(false);
}

std::optional<std::vector<std::string>> perp_symbols_of(const json& info, bool include_tradfi) {
  if (!info.is_object() || !info.contains("symbols") || !info["symbols"].is_array()) return std::nullopt;
  std::vector<std::string> out;
  size_t skipped = 0;
  for (const auto& s : info["symbols"]) {
    const std::string* status = text_member(s, "status");
    const std::string* type = text_member(s, "contractType");
    const std::string* quote = text_member(s, "quoteAsset");
    const std::string* symbol = text_member(s, "symbol");
    // Every filter needs its member as a string; an entry missing any of them is dropped without
    // counting as skipped.
    if (!status || *status != "TRADING" || !quote || *quote != "USDT" || !symbol || !type) continue;
    if (!(*type == "PERPETUAL" || (include_tradfi && *type == "TRADIFI_PERPETUAL"))) continue;
    // Only names that pass every other filter and then fail valid_symbol are counted, e.g.
    // "bad/../USDT".
    if (!base::valid_symbol(*symbol)) {
      ++skipped;
      continue;
    }
    out.push_back(*symbol);
  }
  if (skipped) TW_LOG_DEBUG("tarnwick::tools", "scan: {} listed symbols are not plain symbols and were skipped", skipped);
  // An answer with no usable symbol is reported as no list, which run_scan_ex turns into
  // kNoSymbolListError.
  if (out.empty()) return std::nullopt;
  // std::sort on strings orders by bytes, so AAAUSDT precedes ZZZUSDT whatever order the exchange
  // used.
  std::sort(out.begin(), out.end());
  return out;
}

boost::asio::awaitable<std::optional<std::vector<std::string>>> perp_symbols_ex(std::shared_ptr<fetch::Fetch> fetch,
                                                                               fetch::Context ctx, std::string futures_base,
                                                                               bool include_tradfi) {
  // Nothing in this function keeps the answer; each call asks for the exchange information again.
  auto info = co_await fetch->json(futures_base + "/fapi/v1/exchangeInfo", std::move(ctx));
  if (!info) co_return std::nullopt;
  co_return perp_symbols_of(*info, include_tradfi);
}

// Only the futures tickers create rows. The other lists fill rows already there, so a premium or
// spot entry without a futures ticker is dropped.
Rows rows_of(const std::optional<json>& futures_tickers, const std::optional<json>& premium,
             const std::optional<json>& spot_tickers, const std::optional<json>& funding_info) {
  Rows rows;
  if (futures_tickers && futures_tickers->is_array()) {
    for (const auto& e : *futures_tickers) {
      const std::string* symbol = text_member(e, "symbol");
      if (!symbol || !e.contains("lastPrice")) continue;
      const json& last = e["lastPrice"];
      // A row needs a readable last price; priceChangePercent and quoteVolume may stay NaN in the
      // row. A repeated symbol overwrites its earlier row.
      if (!(last.is_string() || last.is_number()) || std::isnan(parse_float(last))) continue;
      rows[*symbol] = TickerRow{std::nullopt, std::nullopt, parse_float(last), read(e, "priceChangePercent"),
                                read(e, "quoteVolume")};
    }
  }
  auto zero_nan = [](double v) { return std::isnan(v) ? 0.0 : v; };
  if (premium && premium->is_array()) {
    for (const auto& e : *premium) {
      const std::string* symbol = text_member(e, "symbol");
      if (!symbol) continue;
      auto it = rows.find(*symbol);
      if (it != rows.end())
        it->second.funding_rate = zero_nan(read(e, "lastFundingRate")) * 8 / analysis::funding_interval_hours(funding_info, *symbol);
    }
  }
  if (spot_tickers && spot_tickers->is_array()) {
    for (const auto& e : *spot_tickers) {
      const std::string* symbol = text_member(e, "symbol");
      if (!symbol) continue;
      auto it = rows.find(*symbol);
      // An unreadable spot volume is stored as 0, not left absent.
      if (it != rows.end()) it->second.spot_volume_usd = zero_nan(read(e, "quoteVolume"));
    }
  }
  return rows;
}

std::optional<ScanItem> judge(const std::string& symbol, const TickerRow* row, const std::vector<ScanTrait>& traits,
                              std::optional<double> g, std::optional<double> t, std::optional<double> m) {
  auto wants = [&](ScanTrait trait) { return std::find(traits.begin(), traits.end(), trait) != traits.end(); };
  ScanItem item;
  item.symbol = symbol;
  std::optional<MatchedTrait> divergence, funding, spike;
  if (wants(ScanTrait::divergence)) {
    // The ratios are copied only when divergence is asked for, so a funding-only item shows them
    // as null.
    item.global_ratio = g;
    item.top_ratio = t;
    if (g && t) {
      // Both bounds are strict and a NaN fails every comparison: g 0.8 with t 1.21 matches
      // nothing, while g 0.79 with t 1.21 is a short squeeze.
      if (*g < 0.8 && *t > 1.2) divergence = MatchedTrait{"SHORT SQUEEZE", "up", ScanTrait::divergence};
      else if (*g > 1.2 && *t < 0.8) divergence = MatchedTrait{"LONG SQUEEZE", "down", ScanTrait::divergence};
    }
  }
  // The bound is inclusive and the sign picks the badge: 0.001 is HIGH FUNDING, -0.001 LOW
  // FUNDING, 0.00099 nothing.
  if (wants(ScanTrait::funding) && row && row->funding_rate && std::fabs(*row->funding_rate) >= 0.001)
    funding = MatchedTrait{*row->funding_rate > 0 ? "HIGH FUNDING" : "LOW FUNDING", "warn", ScanTrait::funding};
  // A zero or NaN median cannot divide, so the trait is passed over for that symbol.
  if (wants(ScanTrait::volume_median) && m && *m != 0 && !std::isnan(*m)) {
    double v = 0;
    if (row) {
      const double spot = row->spot_volume_usd && !std::isnan(*row->spot_volume_usd) ? *row->spot_volume_usd : 0;
      // Spot plus futures volume, NaN parts as 0: 0.8e6 + 1e6 over a median of 1e6 gives exactly
      // 1.8, which is a spike.
      v = spot + (std::isnan(row->volume_usd) ? 0 : row->volume_usd);
    }
    if (v > 0) {
      // The ratio is recorded even below 1.8, but it reaches the caller only if some trait
      // matched.
      item.volume_median_ratio = v / *m;
      if (*item.volume_median_ratio >= 1.8) spike = MatchedTrait{"VOLUME SPIKE", "info", ScanTrait::volume_median};
    }
  }
  // Pushed as funding, divergence, spike, which is the trait order the header promises for
  // matched.
  for (auto& m2 : {funding, divergence, spike})
    if (m2) item.matched.push_back(*m2);
  // No match means no item, whatever ratios were gathered.
  if (item.matched.empty()) return std::nullopt;
  if (row) {
    item.price = row->price;
    item.change_pct_24h = row->change_pct_24h;
    item.volume_usd = row->volume_usd;
    item.funding_rate = row->funding_rate;
  }
  // A NaN ratio gives a NaN spread; ranked counts it as 0.
  if (item.global_ratio && item.top_ratio) item.divergence_spread = std::fabs(*item.top_ratio - *item.global_ratio);
  return item;
}

boost::asio::awaitable<std::optional<ScanItem>> scan_symbol(std::shared_ptr<fetch::Fetch> fetch, fetch::Context ctx,
                                                            analysis::Bases bases, std::string symbol,
                                                            std::shared_ptr<const Rows> rows, std::vector<ScanTrait> traits) {
  auto wants = [&](ScanTrait trait) { return std::find(traits.begin(), traits.end(), trait) != traits.end(); };
  // A symbol_url that cannot be built sends no request and counts as no answer.
  auto ratio = [&](const char* kind) -> boost::asio::awaitable<std::optional<double>> {
    auto u = symbol_url(bases.futures, std::string("/futures/data/") + kind, symbol, {{"period", "5m"}, {"limit", "1"}});
    if (!u) co_return std::nullopt;
    auto answer = co_await fetch->json(std::move(*u), ctx);
    co_return last_ratio(answer);
  };
  std::optional<double> g, t, m;
  // The requests go one after another. The top traders' account ratio is asked for only when the
  // position ratio gave nothing (failed or empty), not when it read as NaN.
  if (wants(ScanTrait::divergence)) {
    g = co_await ratio("globalLongShortAccountRatio");
    t = co_await ratio("topLongShortPositionRatio");
    if (!t) t = co_await ratio("topLongShortAccountRatio");
  }
  if (wants(ScanTrait::volume_median)) {
    // Only the first of the pair is used, as judge's weekly median.
    auto weekly = co_await analysis::get_weekly_volume_metrics(fetch, ctx, bases, symbol);
    m = weekly.first;
  }
  auto it = rows->find(symbol);
  // A symbol without a market row is still judged with a null row: funding and volume cannot
  // match, but divergence can.
  co_return judge(symbol, it == rows->end() ? nullptr : &it->second, traits, g, t, m);
}

namespace {

// Each market list and the traits that cannot be judged without it (none: every scan needs it).
struct MarketList {
  const char* path;
  // Picks the spot base instead of the futures base.
  bool spot;
  // Named in the error message when the list does not load.
  const char* what;
  std::optional<ScanTrait> needed_by;
};
// The order carries meaning: answers[i] is matched to entry i, and rows_of takes got[0..3] as
// futures tickers, premium, spot tickers and funding intervals.
constexpr MarketList kMarketLists[] = {
    {"/fapi/v1/ticker/24hr", false, "the futures 24-hour tickers", std::nullopt},
    {"/fapi/v1/premiumIndex", false, "the funding rates", ScanTrait::funding},
    {"/api/v3/ticker/24hr", true, "the spot 24-hour tickers", ScanTrait::volume_median},
    {"/fapi/v1/fundingInfo", false, "the funding intervals", ScanTrait::funding},
};

}  // namespace

boost::asio::awaitable<Result<void>> run_scan_ex(ScanOpts opts, std::shared_ptr<fetch::Fetch> fetch,
                                                 std::shared_ptr<ScanSink> sink, fetch::Context ctx, ScanDeps deps) {
  // Includes divergence whenever a squeeze direction was set.
  const std::vector<ScanTrait> traits = opts.effective_modes();
  co_await hold_back_while_budget_is_low(*fetch, *sink, ctx, *deps.clock, deps.hold_back_ms);
  auto symbols = co_await perp_symbols_ex(fetch, ctx, deps.bases.futures, opts.include_tradfi);
  if (!symbols) co_return fail(std::string(kNoSymbolListError));

  std::vector<std::string> lists;
  for (const auto& list : kMarketLists) lists.push_back((list.spot ? deps.bases.spot : deps.bases.futures) + list.path);
  auto answers = co_await fetch::answer_all(fetch, std::move(lists), ctx);
  std::vector<std::optional<json>> got(answers.size());
  for (size_t i = 0; i < answers.size(); ++i) {
    const MarketList& list = kMarketLists[i];
    // A list that no requested trait needs may fail; it then stays empty and rows_of skips it.
    const bool needed = !list.needed_by || std::find(traits.begin(), traits.end(), *list.needed_by) != traits.end();
    // An answer that arrived but is not an array counts as a failure, e.g. "Can't reach Binance:
    // the funding rates did not load (not a list)".
    if (answers[i] && answers[i]->is_array()) got[i] = std::move(*answers[i]);
    else if (needed)
      co_return fail(std::string("Can't reach Binance: ") + list.what + " did not load (" +
                     (answers[i] ? std::string("not a list") : answers[i].error().message) + ")");
  }
  auto rows = std::make_shared<const Rows>(rows_of(got[0], got[1], got[2], got[3]));

  // With a floor of 0 every symbol stays, even one without a ticker row.
  if (opts.min_volume_usd > 0) {
    std::erase_if(*symbols, [&](const std::string& s) {
      auto it = rows->find(s);
      const double v = it == rows->end() ? 0 : it->second.volume_usd;
      // Written as !(floor <= v) so that a NaN volume is dropped too, and a symbol with no row
      // counts as 0. With a 5e6 floor, 4.9e6 is dropped and 5e6 kept.
      return !(opts.min_volume_usd <= v);
    });
  }
  // Called only once every needed list has loaded, so a failed scan never reports a total.
  sink->started(symbols->size());

  auto shared = std::make_shared<Shared>();
  shared->symbols = std::move(*symbols);
  shared->rows = rows;
  shared->traits = traits;
  shared->fetch = fetch;
  shared->sink = sink;
  shared->deps = deps;
  auto ex = co_await boost::asio::this_coro::executor;
  using Op = decltype(boost::asio::co_spawn(ex, scan_worker(shared, ctx), boost::asio::deferred));
  std::vector<Op> workers;
  // Each worker gets its own copy of ctx and the same shared state; deps.workers sets how many
  // coroutines claim symbols.
  for (int w = 0; w < deps.workers; ++w) workers.push_back(boost::asio::co_spawn(ex, scan_worker(shared, ctx), boost::asio::deferred));
  // A worker that ends abnormally is left out; the others finish the list.
  auto [order, errors] = co_await boost::asio::experimental::make_parallel_group(std::move(workers))
                             .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  (void)order;
  (void)errors;
  // Success once the workers are done; a symbol whose requests failed shows only as an empty item
  // in checked.
  co_return Result<void>{};
}

}  // namespace tw::control::scan
