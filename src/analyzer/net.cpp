/*
 * Reads Binance REST series for one analysis run. Every reader builds a percent-encoded address,
 * fetches it through `get` (first a budget wait, then `attempts` with its retries) and parses rows
 * leniently, skipping any row that does not read. Candles and mark or index prices page by a time
 * cursor that moves past the last kept row. Statistics go in fixed 40-hour chunks, funding is a
 * single request, and trades switch from hour windows to id paging. The atomic counters
 * `pages_used_`, `stalls_` and `answered_` are shared by every task that uses the same Net.
 */
#include "analyzer/net.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "analyzer/json_int.h"
#include "analyzer/runner.h"
#include "base/log.h"
#include "base/num.h"
#include "base/symbol.h"
#include "bt/history/binance.h"
#include "control/fetch.h"
#include "feeds/binance_url.h"
#include "feeds/host.h"
#include "net/sleep.h"
#include "reliability/limiter.h"

namespace tw::analyzer {

namespace {

using nlohmann::json;
using Query = std::initializer_list<std::pair<std::string_view, std::string>>;

// 40 h is 144,000,000 ms; at one row per 5 minutes that is 40 × 12 = 480 rows, so each chunk fits
// one request.
constexpr int64_t kChunkMs = 144'000'000;  // 40 hours of 5-minute periods: 480 rows, under the limit of 500
// The width of one time window while trades are still paged by time.
constexpr int64_t kHourMs = 3'600'000;

// base + path + the query, every value percent-encoded; the symbols in it are checked by the callers.
std::optional<std::string> address(std::string_view base, std::string_view path, Query query) {
  // Copies the pairs into the form the URL builder takes. A nothing from the builder is passed on,
  // and every caller treats it as a bad base address.
  std::vector<feeds::QueryPair> pairs;
  for (const auto& [key, value] : query) pairs.emplace_back(key, value);
  return feeds::query_url(base, path, pairs);
}

// An integer, or a text of digits as the recorded statistics send their "timestamp".
std::optional<int64_t> time_of(const json& v) {
  // A JSON integer is tried first. A float such as 1.5 falls through to the string test and, not
  // being a string, gives nothing.
  if (auto t = exact_i64(v)) return t;
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  // Digits only, so "1700000000000" reads, while an empty text, "-1" or "1.5e12" give nothing.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return base::parse_i64(s);
}

// Strings only: a bare JSON number gives nothing. That is why funding rows with a numeric rate and
// price rows with a numeric close are skipped.
std::optional<double> decimal_text(const json& v) {
  if (!v.is_string()) return std::nullopt;
  auto d = bt::binance::parse_decimal(v.get_ref<const std::string&>());
  if (!d) return std::nullopt;
  return *d;
}

// Statistics rows may carry a value either as a number or as decimal text, and both forms read.
std::optional<double> number_or_text(const json& v) {
  if (v.is_number()) return v.get<double>();
  return decimal_text(v);
}

// One statistics series: the name callers pass, the path under /futures/data/, the field that
// holds the value, and whether rows also carry the open interest in contracts.
struct FdKind {
  std::string_view kind;
  std::string_view path;
  std::string_view value_key;
  bool has_extra;
};

// `fd` searches this table by name; only "oi" reads an extra field.
constexpr FdKind kFdKinds[] = {
    {"oi", "openInterestHist", "sumOpenInterestValue", true},
    {"glsr", "globalLongShortAccountRatio", "longShortRatio", false},
    {"ttar", "topLongShortAccountRatio", "longShortRatio", false},
    {"ttpr", "topLongShortPositionRatio", "longShortRatio", false},
    {"taker", "takerlongshortRatio", "buySellRatio", false},
};

// A row needs both a readable time and a readable value. A missing or unreadable extra does not
// reject the row; it just leaves `extra` empty.
std::optional<FdPoint> fd_row(const json& row, const FdKind& k) {
  if (!row.is_object()) return std::nullopt;
  auto ts = row.find("timestamp");
  auto value = row.find(k.value_key);
  if (ts == row.end() || value == row.end()) return std::nullopt;
  auto t = time_of(*ts);
  auto v = number_or_text(*value);
  if (!t || !v) return std::nullopt;
  FdPoint p{*t, *v, std::nullopt};
  if (k.has_extra) {
    if (auto extra = row.find("sumOpenInterest"); extra != row.end()) p.extra = number_or_text(*extra);
  }
  return p;
}

// A number of an aggregated trade: a non-negative integer, else nothing.
std::optional<uint64_t> trade_id(const json& v) {
  // Unsigned JSON integers are taken whole. A signed one is accepted only when it is not negative,
  // so -1 gives nothing.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

// A missing key or unreadable text reads as 0, so one bad price or quantity does not drop the
// trade.
double trade_decimal(const json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end()) return 0;
  return decimal_text(*it).value_or(0);
}

}  // namespace

// A page that brings nothing past the cursor (a server that ignores startTime, or one page served
// twice) would be asked for again and again: the series ends there instead, and the run's log says so.
void Net::stalled(const std::string& symbol, const std::string& series, int64_t cursor) {
  TW_LOG_WARN("tarnwick::analyzer", "analyzer: {}: {} stopped at {}: the answer did not move past it", symbol, series,
              cursor);
  // Counted across the whole run, so `stalls()` reports how many series ended this way.
  stalls_.fetch_add(1);
}

// Both lambdas capture the host's shared pointer, so the host lives as long as the Wire's
// functions do.
Wire Wire::routed(std::shared_ptr<feeds::Host> host) {
  // The origins are read once, when the Wire is built, and the fetch lambda captures them by
  // value.
  const auto origins = control::fetch::Origins::configured();
  Wire w;
  w.futures_base = origins.futures;
  w.spot_base = origins.spot;
  w.budget_low = [host] { return host->rest().scan_budget_low(); };
  w.fetch = [host, origins](std::string url) {
    return control::fetch::fetch_routed_as(host->rest(), std::move(url), reliability::Prio::scan, origins);
  };
  return w;
}

Net::Net(std::shared_ptr<feeds::Host> host, std::shared_ptr<const std::atomic<bool>> cancel, uint64_t trade_budget,
         Wire wire, NetConfig cfg)
    : host_(std::move(host)), cancel_(std::move(cancel)), trade_budget_(trade_budget), wire_(std::move(wire)), cfg_(cfg) {}

// Tests the budget every budget_poll_ms until the test reports nothing, and checks the cancel flag
// before each test. Waiting{true} is sent on the first low report and Waiting{false} once after
// the budget clears, so the status changes at most twice per request.
net::Task<Result<json>> Net::get(std::string url) {
  bool waited = false;
  for (;;) {
    if (cancelled()) co_return fail("cancelled");
    // A Wire without a budget test never waits.
    auto low = wire_.budget_low ? wire_.budget_low() : std::nullopt;
    if (!low) break;
    if (!waited) update(*host_, change::Waiting{true});
    waited = true;
    co_await net::sleep_for(host_->clock(), cfg_.budget_poll_ms);
  }
  if (waited) update(*host_, change::Waiting{false});
  // The budget is tested only before the first attempt; retries inside `attempts` do not wait on
  // it again.
  auto answer = co_await attempts(url);
  co_return answer;
}

// Looks for these connection-failure fragments anywhere in the error text, since the text around
// them varies.
static bool unreachable(std::string_view e) {
  for (std::string_view text : {"Could not resolve", "Couldn't resolve", "Failed to connect", "Couldn't connect",
                                "Connection refused", "Network is unreachable", "No route to host"})
    if (e.find(text) != std::string_view::npos) return true;
  return false;
}

net::Task<Result<json>> Net::attempts(const std::string& url) {
  base::Clock& clock = host_->clock();
  for (int n = 0;; ) {
    auto answer = co_await wire_.fetch(url);
    if (answer) {
      // Set on the first success and never cleared; from then on a connection failure is retried
      // like any other failure.
      answered_.store(true);
      co_return answer;
    }
    const std::string& e = answer.error().message;
    // Offline from the start, minutes of pauses would show a run that seems to work; the gateway has
    // already tried a few times, so the run ends now and says why. Once Binance has answered, the
    // same failure is a blip and is retried as any other.
    if (!answered_.load() && unreachable(e)) co_return fail("cannot reach Binance: " + e);
    // Stops with the last error after max_retries retries, on any HTTP 4xx, on a cancel, or on a
    // refusal containing "not allowed". With max_retries 12 that is at most 13 attempts.
    if (n >= cfg_.max_retries || e.starts_with("HTTP 4") || e == "cancelled" || e.find("not allowed") != std::string::npos)
      co_return answer;
    ++n;
    // Pause n lasts pause_step_ms × n, capped at pause_max_ms. With the defaults that is 5, 10, …
    // 55 s, and 60 s for the twelfth pause.
    const int64_t until = clock.steady_ms() + std::min(cfg_.pause_step_ms * n, cfg_.pause_max_ms);
    // The pause is slept in slices of at most cancel_poll_ms, with the last slice cut to end at
    // `until`, so with the defaults a cancel is noticed within 500 ms.
    while (clock.steady_ms() < until) {
      if (cancelled()) co_return fail("cancelled");
      co_await net::sleep_for(clock, std::min(cfg_.cancel_poll_ms, until - clock.steady_ms()));
    }
  }
}

net::Task<Result<std::vector<detect::Bar>>> Net::klines(std::string symbol, std::string interval, int64_t interval_ms,
                                                        int64_t start, int64_t end, bool spot) {
  std::vector<detect::Bar> out;
  // The symbol is checked before any address is built, so an invalid symbol sends nothing.
  if (!base::valid_symbol(symbol)) co_return fail("invalid symbol");
  int64_t cursor = start;
  // With start >= end no request is sent and the list comes back empty.
  while (cursor < end) {
    auto url = address(spot ? wire_.spot_base : wire_.futures_base, spot ? "/api/v3/klines" : "/fapi/v1/klines",
                       {{"symbol", symbol},
                        {"interval", interval},
                        {"startTime", std::to_string(cursor)},
                        {"endTime", std::to_string(end - 1)},
                        {"limit", "1000"}});
    if (!url) co_return fail("bad url: " + (spot ? wire_.spot_base : wire_.futures_base));
    auto page = co_await get(std::move(*url));
    if (!page) co_return std::unexpected(std::move(page.error()));
    // A reply that is not a list, such as an error object, ends the series with the bars kept so
    // far, and the call does not fail.
    if (!page->is_array()) break;
    size_t read = 0;
    size_t kept = 0;
    for (const auto& row : *page) {
      if (auto bar = detect::parse_kline(row)) {
        ++read;
        if (bar->t < cursor) continue;  // served again: already kept, or before the range
        out.push_back(*bar);
        ++kept;
      }
    }
    // A page in which no row parses counts as the end of the data.
    if (read == 0) break;
    if (kept == 0) {
      stalled(symbol, spot ? "spot " + interval + " candles" : interval + " candles", cursor);
      break;
    }
    // The next page starts one interval after the last kept bar. With 1m bars and the last one at
    // t, the cursor becomes t + 60,000.
    cursor = out.back().t + interval_ms;
    // Only rows that parse count here. A page of 1000 rows with one unreadable row reads 999, so
    // paging ends there.
    if (read < 1000) break;
  }
  co_return out;
}

net::Task<std::vector<FdPoint>> Net::fd(std::string kind, std::string symbol, int64_t start, int64_t end) {
  std::vector<FdPoint> out;
  const FdKind* k = nullptr;
  for (const auto& candidate : kFdKinds)
    if (candidate.kind == kind) k = &candidate;
  // An unknown kind or an invalid symbol gives an empty list without any request.
  if (!k || !base::valid_symbol(symbol)) co_return out;
  // Chunks are laid out from `start`, not from the rows returned. A 100-hour range gives chunks at
  // 0, 40 and 80 hours, and the last ends at end - 1.
  for (int64_t a = start; a < end; a += kChunkMs) {
    const int64_t b = std::min(a + kChunkMs, end);
    auto url = address(wire_.futures_base, "/futures/data/" + std::string(k->path),
                       {{"symbol", symbol},
                        {"period", "5m"},
                        {"startTime", std::to_string(a)},
                        {"endTime", std::to_string(b - 1)},
                        {"limit", "500"}});
    // A rejected address ends the series with whatever the earlier chunks collected.
    if (!url) co_return out;
    auto page = co_await get(std::move(*url));
    // A failed or non-list chunk is skipped, leaving a gap, and the later chunks are still
    // fetched.
    if (!page || !page->is_array()) continue;
    for (const auto& row : *page)
      if (auto p = fd_row(row, *k)) out.push_back(*p);
  }
  // The sort is stable, so rows of equal time stay in fetch order, and `unique` then keeps the one
  // from the earlier chunk.
  std::stable_sort(out.begin(), out.end(), [](const FdPoint& x, const FdPoint& y) { return x.t < y.t; });
  out.erase(std::unique(out.begin(), out.end(), [](const FdPoint& x, const FdPoint& y) { return x.t == y.t; }), out.end());
  co_return out;
}

// A single request of up to 1000 rows, with no paging.
net::Task<std::vector<FundingPoint>> Net::funding(std::string symbol, int64_t start, int64_t end) {
  std::vector<FundingPoint> out;
  if (!base::valid_symbol(symbol)) co_return out;
  auto url = address(wire_.futures_base, "/fapi/v1/fundingRate",
                     {{"symbol", symbol},
                      {"startTime", std::to_string(start)},
                      {"endTime", std::to_string(end - 1)},
                      {"limit", "1000"}});
  if (!url) co_return out;
  auto page = co_await get(std::move(*url));
  if (!page || !page->is_array()) co_return out;
  for (const auto& row : *page) {
    if (!row.is_object()) continue;
    auto t = row.find("fundingTime");
    auto rate = row.find("fundingRate");
    if (t == row.end() || rate == row.end()) continue;
    // The time must be a JSON integer (a digit text is skipped) and the rate must be decimal text
    // (a bare number is skipped).
    auto time = exact_i64(*t);
    auto r = decimal_text(*rate);
    if (time && r) out.push_back({*time, *r});
  }
  // Sorted because rows are kept in answer order; rows with equal times are all kept.
  std::stable_sort(out.begin(), out.end(), [](const FundingPoint& x, const FundingPoint& y) { return x.t < y.t; });
  co_return out;
}

net::Task<std::vector<PricePoint>> Net::price_1m(std::string kind, std::string symbol, int64_t start, int64_t end) {
  std::vector<PricePoint> out;
  // Only "mark" and "index" are accepted. Index klines name the symbol "pair", as the query below
  // shows.
  const bool mark = kind == "mark";
  if ((!mark && kind != "index") || !base::valid_symbol(symbol)) co_return out;
  int64_t cursor = start;
  while (cursor < end) {
    auto url = address(wire_.futures_base, mark ? "/fapi/v1/markPriceKlines" : "/fapi/v1/indexPriceKlines",
                       {{mark ? "symbol" : "pair", symbol},
                        {"interval", "1m"},
                        {"startTime", std::to_string(cursor)},
                        {"endTime", std::to_string(end - 1)},
                        {"limit", "500"}});
    // Here every failure ends the series quietly and keeps the minutes already read, unlike
    // `klines`, which fails the call.
    if (!url) break;
    auto page = co_await get(std::move(*url));
    if (!page || !page->is_array()) break;
    size_t read = 0;
    size_t kept = 0;
    for (const auto& row : *page) {
      // A row needs at least five fields: the open time at 0 and the close as text at 4.
      if (!row.is_array() || row.size() < 5) continue;
      auto t = exact_i64(row[0]);
      auto close = decimal_text(row[4]);
      if (!t || !close) continue;
      ++read;
      if (*t < cursor) continue;  // served again: already kept, or before the range
      out.push_back({*t, *close});
      ++kept;
    }
    if (read == 0) break;
    if (kept == 0) {
      stalled(symbol, kind + " prices", cursor);
      break;
    }
    // The cursor moves to the minute after the last kept close.
    cursor = out.back().t + 60'000;
    // A page with fewer than 500 readable rows ends paging.
    if (read < 500) break;
  }
  co_return out;
}

// Starts with hour windows by startTime and endTime. After a full page of 1000 it switches to
// fromId paging from the last seen id + 1, and it never goes back to time windows.
net::Task<Result<TradePages>> Net::trades(std::string symbol, int64_t from, int64_t to, uint64_t page_limit) {
  TradePages out;
  if (!base::valid_symbol(symbol)) co_return fail("invalid symbol");
  int64_t cursor = from;
  std::optional<uint64_t> next_id;  // set once paging goes by id
  uint64_t last_id = 0;
  for (uint64_t pages = 0; pages < page_limit; ++pages) {
    // Checked before each page. Because the budget is shared by the run's tasks, another download
    // can use it up midway; the result is then returned incomplete rather than as an error.
    if (trade_budget_used_up()) co_return out;
    std::optional<std::string> url;
    if (next_id) {
      url = address(wire_.futures_base, "/fapi/v1/aggTrades",
                    {{"symbol", symbol}, {"fromId", std::to_string(*next_id)}, {"limit", "1000"}});
    } else {
      url = address(wire_.futures_base, "/fapi/v1/aggTrades",
                    {{"symbol", symbol},
                     {"startTime", std::to_string(cursor)},
                     {"endTime", std::to_string(std::min(cursor + kHourMs, to) - 1)},
                     {"limit", "1000"}});
    }
    if (!url) co_return fail("bad url: " + wire_.futures_base);
    auto page = co_await get(std::move(*url));
    if (!page) co_return std::unexpected(std::move(page.error()));
    // Every answered page counts against the run's budget, empty ones included.
    pages_used_.fetch_add(1);
    // In time mode, an empty or non-list page moves on to the next hour while that hour starts
    // before `to`. In id mode, or after the last window, it completes the download.
    if (!page->is_array() || page->empty()) {
      if (!next_id) {
        cursor += kHourMs;
        if (cursor < to) continue;
      }
      out.complete = true;
      co_return out;
    }
    for (const auto& row : *page) {
      if (!row.is_object()) continue;
      auto t = row.find("T");
      std::optional<int64_t> time = t == row.end() ? std::nullopt : exact_i64(*t);
      // Trades arrive in order, so the first one at or past `to` ends the whole download as
      // complete.
      if (time && *time >= to) {
        out.complete = true;
        co_return out;
      }
      auto a = row.find("a");
      // The id is read before the time filter, so trades before `from` still move the id cursor.
      last_id = a == row.end() ? 0 : trade_id(*a).value_or(0);
      // A trade without a usable time, or before the span, has no minute in it.
      if (!time || *time < from) continue;
      auto m = row.find("m");
      out.trades.push_back({*time, trade_decimal(row, "p"), trade_decimal(row, "q"), m != row.end() && *m == true});
    }
    // In id mode a short page means the newest trade was reached. In time mode it means the hour
    // is exhausted.
    if (page->size() < 1000) {
      if (next_id) {
        out.complete = true;
        co_return out;
      }
      // For a span from 00:00 to 03:00, after the 02:00 window the test 03:00 < 03:00 fails, so a
      // short last window falls through to one request by id.
      if (cursor + kHourMs < to) {
        cursor += kHourMs;
        continue;
      }
    }
    // Reached after a full page, or after a short page in the last hour window; either way paging
    // goes on by id.
    next_id = last_id + 1;
  }
  co_return out;  // the page limit or the budget stopped it
}

}  // namespace tw::analyzer
