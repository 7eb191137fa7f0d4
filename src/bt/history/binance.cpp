/*
 * Fetches market data from Binance futures and spot REST endpoints: klines of several kinds,
 * funding rates, futures statistics and the list of USDT perpetuals. Every call goes through
 * request(), which retries network failures, rate limits and server errors, spaces out
 * /futures/data/ calls, and limits concurrent requests with a priority semaphore. That semaphore
 * and the spacing state live in a State object shared between a client and its impatient copies.
 * Paged downloads go through paged(), which advances a cursor to the last row's time plus a step.
 * It fetches the next page in the background while the sink stores the current one. Soft modes
 * turn a "nothing there" answer into an empty optional instead of an error.
 */
#include "bt/history/binance.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "base/endpoints.h"
#include "base/num.h"
#include "base/symbol.h"
#include "bt/history/web.h"
#include "net/current_runtime.h"
#include "net/runtime.h"
#include "net/semaphore.h"
#include "net/sleep.h"

namespace tw::bt::binance {

// Limits shared by every client made from one make() call: how many requests run at once, and when
// the next statistics request may start.
struct Binance::State {
  // Both semaphores have two priority levels, so waiters at the higher level are served before the
  // lower one.
  explicit State(size_t permits, int64_t now) : permits(permits, kLevels), next_slot(now) {}
  static constexpr unsigned kLevels = 2;  // Prio::session, Prio::recorder
  net::Semaphore permits;
  net::Semaphore slot{1, kLevels};  // a lock around next_slot, by priority, then first come
  // Read and written only while slot is held, so two statistics requests never claim the same
  // start time.
  int64_t next_slot;       // steady ms
};

// paged needs shared_from_this, so clients are only handed out as shared_ptr. An HTTP client setup
// error is returned unchanged.
Result<std::shared_ptr<Binance>> Binance::make(Config config) {
  auto http = web::own_client(config.http, config.user_agent);
  if (!http) return std::unexpected(http.error());
  return std::shared_ptr<Binance>(new Binance(std::move(config), std::move(*http)));
}

// An empty base URL in the config falls back to base::endpoint with a name and a default address.
// next_slot starts at the current steady time, so the first statistics request does not wait.
Binance::Binance(Config config, std::shared_ptr<net::HttpClient> http)
    : config_(std::move(config)),
      http_(std::move(http)),
      fapi_(config_.fapi_base.empty() ? base::endpoint("binance.fapi", "https://fapi.binance.com") : config_.fapi_base),
      spot_(config_.spot_base.empty() ? base::endpoint("binance.api", "https://api.binance.com") : config_.spot_base),
      state_(std::make_shared<State>(config_.permits, config_.clock->steady_ms())) {}

// Takes an existing State, so the new client draws on the same permits and statistics spacing as
// the one it came from.
Binance::Binance(Config config, std::shared_ptr<net::HttpClient> http, std::shared_ptr<State> shared)
    : config_(std::move(config)), http_(std::move(http)), state_(std::move(shared)) {
  fapi_ = config_.fapi_base.empty() ? base::endpoint("binance.fapi", "https://fapi.binance.com") : config_.fapi_base;
  spot_ = config_.spot_base.empty() ? base::endpoint("binance.api", "https://api.binance.com") : config_.spot_base;
}

// The copy differs only in give_up_after_ms. It shares the HTTP client and State, so it cannot
// exceed the original's concurrency.
std::shared_ptr<Binance> Binance::impatient(int64_t give_up_after_ms) const {
  Config config = config_;
  config.give_up_after_ms = give_up_after_ms;
  return std::shared_ptr<Binance>(new Binance(std::move(config), http_, state_));
}

namespace {

// Returns nullopt when the header is absent, not a number, or followed by any other character,
// since the whole value must parse.
std::optional<int64_t> header_i64(const net::HttpHeaders& headers, std::string_view name) {
  auto v = headers.get(name);
  if (!v) return std::nullopt;
  int64_t out = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
  if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
  return out;
}

// Unsigned variant used for retry-after; a leading minus sign fails to parse and yields nullopt.
std::optional<uint64_t> header_u64(const net::HttpHeaders& headers, std::string_view name) {
  auto v = headers.get(name);
  if (!v) return std::nullopt;
  uint64_t out = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
  if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
  return out;
}

// Doubles the wait with each attempt, with the shift capped at 20. For example, a base of 500 at
// attempt 3 gives 500 << 3 = 4000 ms.
int64_t backoff(int64_t base_ms, int attempt) { return base_ms << std::min(attempt, 20); }

}  // namespace

namespace {

// Binance's answer for an unknown symbol: HTTP 400 with {"code":-1121,"msg":"Invalid symbol."}.
bool invalid_symbol(const std::string& body) {
  // Parses without exceptions; a body that is not JSON yields a discarded value, which is not an
  // object, so the result is false.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object()) return false;
  auto code = doc.find("code");
  return code != doc.end() && code->is_number_integer() && code->get<int64_t>() == -1121;
}

// Soft::missing treats any 400 or 404 as absent. Soft::no_market accepts a 400 only when its body
// carries code -1121, so other bad requests still fail.
bool nothing_there(Soft soft, int status, const std::string& body) {
  switch (soft) {
    case Soft::no: return false;
    case Soft::missing: return status == 400 || status == 404;
    case Soft::no_market: return status == 404 || (status == 400 && invalid_symbol(body));
  }
  return false;
}

}  // namespace

// Counts callers queued for the spacing lock and for a request permit; those holding them are not
// counted.
size_t Binance::waiting() const { return state_->slot.waiting() + state_->permits.waiting(); }

// The offline flag is checked once before the first attempt. Each pass then waits for spacing if
// needed, sends while holding a permit, and sorts the answer into success, soft absence, a retry
// or a failure.
net::Task<Result<std::optional<nlohmann::json>>> Binance::request(std::string url, Soft soft, Prio prio) {
  const auto level = static_cast<unsigned>(prio);
  using Out = Result<std::optional<nlohmann::json>>;
  if (config_.offline->load()) co_return Out(fail("offline mode: not fetching " + url));
  base::Clock& clock = *config_.clock;
  // Only statistics endpoints are spaced out; every other URL skips the slot lock.
  const bool stats = url.find("/futures/data/") != std::string::npos;
  web::NetworkPatience patience(config_.give_up_after_ms);
  for (int attempt = 0;;) {
    // The slot lock is released at the end of this block, before a permit is taken. The spacing
    // therefore measures the gap between the starts of statistics requests, not their durations.
    if (stats) {
      auto lock = co_await state_->slot.acquire(level);
      const int64_t now = clock.steady_ms();
      if (now < state_->next_slot) co_await net::sleep_until(clock, state_->next_slot);
      // The steady time is read again after sleeping, so the next slot counts from when this
      // request actually goes out.
      state_->next_slot = clock.steady_ms() + config_.stats_spacing_ms;
    }
    // Starts as an error so that the variable is set even before the request is assigned.
    Result<net::HttpResponse> sent = fail("not sent");
    {
      // The permit is held only around the HTTP call; it is released before any backoff sleep, so
      // sleeping retries leave capacity to others.
      auto permit = co_await state_->permits.acquire(level);
      net::HttpRequest req;
      req.url = url;
      req.timeout = std::chrono::milliseconds(config_.timeout_ms);
      req.user_agent = config_.user_agent;
      sent = co_await http_->request(std::move(req));
    }
    // attempt is counted after the send, so the first retry waits base << 1.
    ++attempt;
    if (!sent) {
      const int64_t wait = backoff(config_.backoff_base_ms, attempt);
      // Gives up once max_attempts is reached, or when waiting again would run past the give-up
      // budget.
      if (attempt >= config_.max_attempts || patience.exhausted(clock.steady_ms(), wait))
        co_return Out(fail("network error: " + sent.error().message));
      co_await net::sleep_for(clock, wait);
      continue;
    }
    const net::HttpResponse& res = *sent;
    // Binance's used-weight header; when it is absent the weight counts as 0 and never triggers
    // the pause.
    const int64_t weight = header_i64(res.headers, "x-mbx-used-weight-1m").value_or(0);
    if (res.status >= 200 && res.status <= 299) {
      auto value = web::parse_body(res.body);
      // A 2xx body that fails to parse is returned as an error at once, without a retry.
      if (!value) co_return Out(std::unexpected(value.error()));
      // The pause comes after a heavy but successful call and before its result is returned, which
      // slows this caller's next request.
      if (weight > config_.heavy_weight) co_await net::sleep_for(clock, config_.heavy_weight_pause_ms);
      co_return Out(std::optional<nlohmann::json>(std::move(*value)));
    }
    // Checked before the rate-limit branch, so a 404 under a soft mode ends quietly instead of
    // failing.
    if (nothing_there(soft, res.status, res.body)) co_return Out(std::optional<nlohmann::json>());
    // Rate limits ignore the give-up budget and stop only after max_attempts.
    if (res.status == 418 || res.status == 429) {
      if (attempt >= config_.max_attempts)
        co_return Out(fail("Binance rate limit (HTTP " + web::status_text(res.status) + ") persisted"));
      // retry-after is taken as seconds and clamped to 1,000,000 before the multiplication by 1000
      // to milliseconds. Without that header the wait grows linearly, for example attempt 2 with a
      // 1000 ms step waits 2000 ms. Either wait is then capped at rate_limit_cap_ms.
      const auto after = header_u64(res.headers, "retry-after");
      const int64_t wait = after ? static_cast<int64_t>(std::min<uint64_t>(*after, 1'000'000)) * 1000
                                 : attempt * config_.rate_limit_step_ms;
      co_await net::sleep_for(clock, std::min(wait, config_.rate_limit_cap_ms));
      continue;
    }
    // Server errors are retried with the same backoff as network errors while attempts remain; the
    // last one falls through to the error below.
    if (res.status >= 500 && res.status <= 599 && attempt < config_.max_attempts) {
      co_await net::sleep_for(clock, backoff(config_.backoff_base_ms, attempt));
      continue;
    }
    // Any other status, including a 4xx that the soft mode does not cover, fails with the status
    // and the body text.
    co_return Out(fail("Binance HTTP " + web::status_text(res.status) + ": " + web::body_text(res.body)));
  }
}

// With Soft::no, request never yields an empty optional on success, so the double dereference
// always finds a value.
net::Task<Result<nlohmann::json>> Binance::get_json(std::string url, Prio prio) {
  auto got = co_await request(std::move(url), Soft::no, prio);
  if (!got) co_return Result<nlohmann::json>(std::unexpected(got.error()));
  co_return Result<nlohmann::json>(std::move(**got));
}

// Soft::missing: a 400 or 404 comes back as an empty optional instead of an error.
net::Task<Result<std::optional<nlohmann::json>>> Binance::get_json_soft(std::string url, Prio prio) {
  auto got = co_await request(std::move(url), Soft::missing, prio);
  co_return got;
}

namespace {

// One paged download: what differs between the six.
template <class Row>
struct Paging {
  // Builds the request address for a page that starts at the given cursor.
  std::function<std::string(int64_t cursor)> url;
  Soft soft = Soft::no;
  // A page with fewer rows than this is taken as the last, so it must not exceed the limit the URL
  // asks for.
  size_t page_size = 1000;
  // Added to the last row's time to give the next cursor; the default of one minute suits 1m
  // klines.
  int64_t step = 60'000;
  std::function<Result<Row>(const nlohmann::json&)> parse;
  std::function<int64_t(const Row&)> time_of;
  std::string not_array;   // the message when the answer is not an array
  bool append_json = true;  // followed by ": " and the answer
};

// What one page came to: its rows, or nothing when the download ends quietly there.
template <class Row>
using Fetched = Result<std::optional<std::vector<Row>>>;

// One page asked for and read. It owns what it uses: as a page fetched ahead it can outlive the
// download that started it for a moment while it unwinds.
template <class Row>
net::Task<Fetched<Row>> fetch_page(std::shared_ptr<Binance> client, std::shared_ptr<const Paging<Row>> p, int64_t cursor) {
  using Out = Fetched<Row>;
  // Soft absence and an empty array both end the download quietly. A row that fails to parse fails
  // the whole page.
  std::string address = p->url(cursor);
  auto got = co_await client->request(std::move(address), p->soft);
  if (!got) co_return Out(std::unexpected(got.error()));
  if (!got->has_value()) co_return Out(std::nullopt);
  const nlohmann::json& page = **got;
  if (!page.is_array()) co_return Out(fail(p->append_json ? p->not_array + ": " + page.dump() : p->not_array));
  if (page.empty()) co_return Out(std::nullopt);
  std::vector<Row> rows;
  rows.reserve(page.size());
  for (const auto& item : page) {
    auto row = p->parse(item);
    if (!row) co_return Out(std::unexpected(row.error()));
    rows.push_back(std::move(*row));
  }
  co_return Out(std::move(rows));
}

// The next page, asked for while the caller stores the current one. Off the run time's workers (no
// Runtime to start a task on) the page is only asked for when it is awaited.
template <class Row>
struct PageAhead {
  // Written by the background fetch and read by finish_ahead. It is held by shared_ptr, so it
  // stays valid even if the task finishes after the PageAhead has moved or gone.
  struct Slot {
    std::optional<Fetched<Row>> fetched;
    std::exception_ptr thrown;
  };
  std::shared_ptr<Binance> client;
  std::shared_ptr<const Paging<Row>> paging;
  int64_t cursor = 0;
  std::shared_ptr<Slot> slot = std::make_shared<Slot>();
  net::ScopedTask task;  // aborts the fetch when the download ends or is aborted without awaiting it
};

// Catches everything so that no exception escapes the spawned task; finish_ahead rethrows it in
// the awaiting coroutine.
template <class Row>
net::Task<void> fill_ahead(std::shared_ptr<Binance> client, std::shared_ptr<const Paging<Row>> p, int64_t cursor,
                           std::shared_ptr<typename PageAhead<Row>::Slot> slot) {
  try {
    auto got = co_await fetch_page<Row>(std::move(client), std::move(p), cursor);
    slot->fetched.emplace(std::move(got));
  } catch (...) {
    // Handed to the download, which throws it as a fetch of its own would have.
    slot->thrown = std::current_exception();
  }
}

// The task is spawned only when a runtime is current. Otherwise task holds no handle, and
// finish_ahead fetches the page inline when it is awaited.
template <class Row>
PageAhead<Row> start_ahead(std::shared_ptr<Binance> client, std::shared_ptr<const Paging<Row>> p, int64_t cursor) {
  PageAhead<Row> ahead{std::move(client), std::move(p), cursor};
  if (net::Runtime* runtime = net::current_runtime())
    ahead.task = runtime->spawn(fill_ahead<Row>(ahead.client, ahead.paging, cursor, ahead.slot));
  return ahead;
}

template <class Row>
net::Task<Fetched<Row>> finish_ahead(PageAhead<Row>& ahead) {
  // No background task was started, so the page is fetched now.
  if (!ahead.task.handle().valid()) {
    auto got = co_await fetch_page<Row>(ahead.client, ahead.paging, ahead.cursor);
    co_return got;
  }
  auto ended = co_await ahead.task.handle().join();
  // An exception from the background fetch takes precedence over any stored result.
  if (ahead.slot->thrown) std::rethrow_exception(ahead.slot->thrown);
  // With neither a result nor an exception, the join's own error is reported, for example after an
  // abort. If the join succeeded, a generic message is used.
  if (!ahead.slot->fetched) co_return Fetched<Row>(std::unexpected(ended ? Error("page fetch ended without an answer") : ended.error()));
  co_return std::move(*ahead.slot->fetched);
}

// Drops a page fetched ahead that is no longer wanted, and waits until its request has ended so
// that nothing of this download is still running once it returns.
template <class Row>
net::Task<void> drop_ahead(PageAhead<Row>& ahead) {
  // Nothing was spawned, so there is nothing to stop.
  if (!ahead.task.handle().valid()) co_return;
  // The task is aborted, then joined, so it has ended before the download returns.
  ahead.task.handle().abort();
  auto ended = co_await ahead.task.handle().join();
  (void)ended;
}

// Pages are handed to `deliver` in order, one at a time; the next one is fetched while the sink
// stores the current one, so a download never has more than one request in flight. An abort while
// a page is fetched ahead drops that page; one the sink is storing is stored or not as the sink
// decides.
template <class Row>
net::Task<Result<void>> paged(Binance& client, Paging<Row> paging, int64_t start, int64_t end, PageSink<Row> deliver) {
  // An empty or inverted window succeeds without any request.
  if (start >= end) co_return Result<void>();
  // Background fetches hold this shared_ptr, which keeps the client alive while they unwind.
  auto self = client.shared_from_this();
  // The paging is moved into a shared const object, so the background task and this loop read the
  // same copy.
  auto p = std::make_shared<const Paging<Row>>(std::move(paging));
  int64_t cursor = start;
  auto got = co_await fetch_page<Row>(self, p, cursor);
  for (;;) {
    if (!got) co_return Result<void>(std::unexpected(got.error()));
    if (!got->has_value()) co_return Result<void>();
    std::vector<Row> rows = std::move(**got);
    const size_t n = rows.size();
    // rows is never empty here, because fetch_page returns nullopt for an empty page. For example,
    // a last open time of 12:59 with a one-minute step moves the cursor to 13:00.
    const int64_t next = p->time_of(rows.back()) + p->step;
    // A page ending before the cursor would be asked for again and again.
    if (next <= cursor) co_return Result<void>(fail("Binance paging made no progress"));
    cursor = next;
    // On the last page the rows are delivered without starting another fetch.
    if (n < p->page_size || cursor >= end) {
      auto delivered = co_await deliver(std::move(rows));
      co_return delivered;
    }
    // The next page is started before the current one is delivered, so the request overlaps the
    // sink's work.
    PageAhead<Row> ahead = start_ahead<Row>(self, p, cursor);
    auto delivered = co_await deliver(std::move(rows));
    // When the sink fails, the page fetched ahead is dropped and awaited, then the sink's error is
    // returned.
    if (!delivered) {
      co_await drop_ahead<Row>(ahead);
      co_return delivered;
    }
    got = co_await finish_ahead<Row>(ahead);
  }
}

// Appends each page to out, which is captured by reference and must outlive the download.
template <class Row>
PageSink<Row> into(std::vector<Row>& out) {
  return [&out](std::vector<Row> rows) -> net::Task<Result<void>> {
    out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    co_return Result<void>();
  };
}

int64_t candle_time(const Candle& k) { return k.open_time; }

// Checked before any URL is built, so an unusable symbol never reaches the network.
Result<void> check_symbol(const std::string& symbol) {
  if (!base::valid_symbol(symbol)) return fail("invalid symbol");
  return {};
}

// endTime is end - 1, which makes end exclusive. The limit of 1000 matches the default page_size.
// The lambda copies its strings, so it owns everything it uses.
Paging<Candle> kline_paging(const std::string& host, std::string path, std::string symbol, std::string interval,
                            int64_t end, Soft soft, int64_t step, std::string not_array) {
  Paging<Candle> p;
  p.url = [=](int64_t cursor) {
    return web::url(host, path,
                    {{"symbol", symbol},
                     {"interval", interval},
                     {"startTime", std::to_string(cursor)},
                     {"endTime", std::to_string(end - 1)},
                     {"limit", "1000"}});
  };
  p.soft = soft;
  p.step = step;
  p.parse = parse_kline;
  p.time_of = candle_time;
  p.not_array = std::move(not_array);
  return p;
}

}  // namespace

// Soft::no: an unknown futures symbol is an error, not an empty download.
net::Task<Result<void>> Binance::klines_1m(std::string symbol, int64_t start, int64_t end, PageSink<Candle> sink) {
  if (auto ok = check_symbol(symbol); !ok) co_return ok;
  // Named first: g++ 12 mishandles an aggregate temporary inside a co_await expression.
  auto paging = kline_paging(fapi_, "/fapi/v1/klines", symbol, "1m", end, Soft::no, 60'000, "unexpected klines response");
  auto done = co_await paged<Candle>(*this, std::move(paging), start, end, std::move(sink));
  co_return done;
}

// Soft::no_market: a symbol without a spot market ends quietly, but other 400 answers still fail.
net::Task<Result<void>> Binance::spot_klines_1m(std::string symbol, int64_t start, int64_t end, PageSink<Candle> sink) {
  if (auto ok = check_symbol(symbol); !ok) co_return ok;
  auto paging = kline_paging(spot_, "/api/v3/klines", symbol, "1m", end, Soft::no_market, 60'000,
                             "unexpected spot klines response");
  auto done = co_await paged<Candle>(*this, std::move(paging), start, end, std::move(sink));
  co_return done;
}

net::Task<Result<std::vector<Candle>>> Binance::klines_tf(std::string symbol, std::string interval, int64_t bar_ms,
                                                          int64_t start, int64_t end) {
  using Out = Result<std::vector<Candle>>;
  if (auto ok = check_symbol(symbol); !ok) co_return Out(std::unexpected(ok.error()));
  std::vector<Candle> out;
  // Only "no such market" ends quietly: the ingest covers what ends quietly as holding no bars.
  auto paging = kline_paging(fapi_, "/fapi/v1/klines", symbol, interval, end, Soft::no_market, bar_ms,
                             "unexpected klines response");
  auto sink = into(out);
  auto done = co_await paged<Candle>(*this, std::move(paging), start, end, std::move(sink));
  if (!done) co_return Out(std::unexpected(done.error()));
  co_return Out(std::move(out));
}

// Soft::missing: any 400 or 404 ends quietly with the rows gathered so far. append_json is false,
// so the error message leaves out the answer.
net::Task<Result<std::vector<db::DailyRow>>> Binance::klines_daily(bool spot, std::string symbol, int64_t start,
                                                                   int64_t end) {
  using Out = Result<std::vector<db::DailyRow>>;
  if (auto ok = check_symbol(symbol); !ok) co_return Out(std::unexpected(ok.error()));
  Paging<db::DailyRow> p;
  const std::string host = spot ? spot_ : fapi_;
  const std::string path = spot ? "/api/v3/klines" : "/fapi/v1/klines";
  p.url = [=](int64_t cursor) {
    return web::url(host, path,
                    {{"symbol", symbol},
                     {"interval", "1d"},
                     {"startTime", std::to_string(cursor)},
                     {"endTime", std::to_string(end - 1)},
                     {"limit", "1000"}});
  };
  p.soft = Soft::missing;
  p.step = kDayMs;
  p.parse = parse_daily;
  p.time_of = [](const db::DailyRow& r) { return r.open_time; };
  p.not_array = "unexpected daily klines response";
  p.append_json = false;
  std::vector<db::DailyRow> out;
  auto sink = into(out);
  auto done = co_await paged<db::DailyRow>(*this, std::move(p), start, end, std::move(sink));
  if (!done) co_return Out(std::unexpected(done.error()));
  co_return Out(std::move(out));
}

// kind "premium" or "index" picks its endpoint, and anything else uses mark price klines. The
// index endpoint keys the symbol as "pair".
net::Task<Result<std::vector<db::PriceRow>>> Binance::price_klines_1m(std::string kind, std::string symbol, int64_t start,
                                                                      int64_t end) {
  using Out = Result<std::vector<db::PriceRow>>;
  if (auto ok = check_symbol(symbol); !ok) co_return Out(std::unexpected(ok.error()));
  std::string path = "/fapi/v1/markPriceKlines";
  std::string key = "symbol";
  if (kind == "premium") path = "/fapi/v1/premiumIndexKlines";
  else if (kind == "index") path = "/fapi/v1/indexPriceKlines", key = "pair";
  Paging<db::PriceRow> p;
  const std::string host = fapi_;
  p.url = [=](int64_t cursor) {
    return web::url(host, path,
                    {{key, symbol},
                     {"interval", "1m"},
                     {"startTime", std::to_string(cursor)},
                     {"endTime", std::to_string(end - 1)},
                     {"limit", "1500"}});
  };
  p.soft = Soft::missing;
  // Matches the limit of 1500 in the URL, so a full page is not mistaken for the last one.
  p.page_size = 1500;
  p.step = kMinuteMs;
  p.parse = parse_price;
  p.time_of = [](const db::PriceRow& r) { return r.open_time; };
  p.not_array = "unexpected price klines response";
  p.append_json = false;
  std::vector<db::PriceRow> out;
  auto sink = into(out);
  auto done = co_await paged<db::PriceRow>(*this, std::move(p), start, end, std::move(sink));
  if (!done) co_return Out(std::unexpected(done.error()));
  co_return Out(std::move(out));
}

// Soft::no is left at its default, so any error status fails the download.
net::Task<Result<void>> Binance::funding_rates(std::string symbol, int64_t start, int64_t end,
                                               PageSink<db::FundingRow> sink) {
  if (auto ok = check_symbol(symbol); !ok) co_return ok;
  Paging<db::FundingRow> p;
  const std::string host = fapi_;
  p.url = [=](int64_t cursor) {
    return web::url(host, "/fapi/v1/fundingRate",
                    {{"symbol", symbol},
                     {"startTime", std::to_string(cursor)},
                     {"endTime", std::to_string(end - 1)},
                     {"limit", "1000"}});
  };
  // Funding times are irregular, so the cursor moves just 1 ms past the last funding time.
  p.step = 1;
  p.parse = parse_funding;
  p.time_of = [](const db::FundingRow& r) { return r.funding_time; };
  p.not_array = "unexpected funding response";
  auto done = co_await paged<db::FundingRow>(*this, std::move(p), start, end, std::move(sink));
  co_return done;
}

namespace {

// One statistics series: its kind name, endpoint path segment, period, and the member read as the
// value. has_v2 also reads sumOpenInterest as a second value.
struct FdKind {
  std::string_view kind, endpoint, period, v1;
  bool has_v2;
};
constexpr FdKind kFdKinds[] = {
    {"oi_5m", "openInterestHist", "5m", "sumOpenInterestValue", true},
    {"oi_1h", "openInterestHist", "1h", "sumOpenInterestValue", true},
    {"glsr_5m", "globalLongShortAccountRatio", "5m", "longShortRatio", false},
    {"glsr_1h", "globalLongShortAccountRatio", "1h", "longShortRatio", false},
    {"ttar_5m", "topLongShortAccountRatio", "5m", "longShortRatio", false},
    {"ttpr_5m", "topLongShortPositionRatio", "5m", "longShortRatio", false},
    {"taker_5m", "takerlongshortRatio", "5m", "buySellRatio", false},
};

// Only string members are read; a numeric member, a missing one or an unparsable one all give
// nullopt.
std::optional<double> decimal_member(const nlohmann::json& row, std::string_view key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  auto v = parse_decimal(it->get_ref<const std::string&>());
  if (!v) return std::nullopt;
  return *v;
}

// The period start of a statistics row: an integer, or (as Binance's documentation writes it) a
// text of decimal digits; anything else, a float included, is refused.
std::optional<int64_t> row_time(const nlohmann::json& row) {
  if (!row.is_object()) return std::nullopt;
  auto ts = row.find("timestamp");
  if (ts == row.end()) return std::nullopt;
  if (ts->is_string()) return base::parse_i64(ts->get_ref<const std::string&>());
  // An unsigned value above INT64_MAX is refused rather than wrapped to a negative time.
  if (!ts->is_number_integer() || (ts->is_number_unsigned() && ts->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)))
    return std::nullopt;
  return ts->get<int64_t>();
}

}  // namespace

// An unknown kind is rejected before the symbol is checked. Each window is fetched in turn; the
// points are then sorted by time and duplicate timestamps are removed.
net::Task<Result<std::vector<db::FdPoint>>> Binance::futures_data(std::string symbol, std::string kind, int64_t start,
                                                                  int64_t end) {
  using Out = Result<std::vector<db::FdPoint>>;
  const FdKind* spec = nullptr;
  for (const auto& k : kFdKinds)
    if (k.kind == kind) spec = &k;
  if (!spec) co_return Out(fail("unknown futures_data kind " + kind));
  if (auto ok = check_symbol(symbol); !ok) co_return Out(std::unexpected(ok.error()));
  // Every period in the table is either 5m or 1h.
  const int64_t period_ms = spec->period == "5m" ? 300'000 : 3'600'000;
  std::vector<db::FdPoint> points;
  // 480 periods per window stays under the limit of 500 rows. For 5m that is 480 * 300,000 =
  // 144,000,000 ms, or 40 hours.
  for (const auto& [a, b] : split_windows(start, end, 480 * period_ms)) {
    const std::string address = web::url(fapi_, "/futures/data/" + std::string(spec->endpoint),
                                         {{"symbol", symbol},
                                          {"period", std::string(spec->period)},
                                          {"startTime", std::to_string(a)},
                                          {"endTime", std::to_string(b - 1)},
                                          {"limit", "500"}});
    auto got = co_await get_json_soft(address);
    if (!got) co_return Out(std::unexpected(got.error()));
    // A soft 400 or 404 skips just this window.
    if (!got->has_value()) continue;
    const nlohmann::json& rows = **got;
    if (!rows.is_array()) co_return Out(fail("unexpected futures_data response"));
    for (const auto& row : rows) {
      auto ts = row_time(row);
      // A row without a usable time fails the whole download, while a row lacking the value is
      // skipped below.
      if (!ts) co_return Out(fail("bad ts"));
      auto v1 = decimal_member(row, spec->v1);
      if (!v1) continue;
      std::optional<double> v2 = spec->has_v2 ? decimal_member(row, "sumOpenInterest") : std::nullopt;
      points.push_back({*ts, *v1, v2});
    }
  }
  // The stable sort keeps rows with equal times in the order they were collected, so unique keeps
  // the first of each.
  std::stable_sort(points.begin(), points.end(), [](const db::FdPoint& x, const db::FdPoint& y) { return x.ts < y.ts; });
  points.erase(std::unique(points.begin(), points.end(),
                           [](const db::FdPoint& x, const db::FdPoint& y) { return x.ts == y.ts; }),
               points.end());
  co_return Out(std::move(points));
}

// Keeps only TRADING, PERPETUAL, USDT-quoted entries with string symbol and baseAsset, sorted by
// symbol. A missing or out-of-range onboardDate becomes 0.
net::Task<Result<std::vector<Perp>>> Binance::perps() {
  using Out = Result<std::vector<Perp>>;
  std::string address = web::url(fapi_, "/fapi/v1/exchangeInfo");
  auto got = co_await get_json(std::move(address));
  if (!got) co_return Out(std::unexpected(got.error()));
  const nlohmann::json& info = *got;
  // find is called only on an object; for anything else symbols is set to end and the check below
  // fails.
  auto symbols = info.is_object() ? info.find("symbols") : info.end();
  if (!info.is_object() || symbols == info.end() || !symbols->is_array()) co_return Out(fail("bad exchangeInfo"));
  auto text_is = [](const nlohmann::json& o, const char* key, std::string_view want) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() && it->get_ref<const std::string&>() == want;
  };
  std::vector<Perp> out;
  for (const auto& s : *symbols) {
    if (!s.is_object()) continue;
    if (!text_is(s, "status", "TRADING") || !text_is(s, "contractType", "PERPETUAL") || !text_is(s, "quoteAsset", "USDT"))
      continue;
    auto sym = s.find("symbol");
    auto base = s.find("baseAsset");
    if (sym == s.end() || !sym->is_string() || base == s.end() || !base->is_string()) continue;
    int64_t onboard = 0;
    if (auto it = s.find("onboardDate"); it != s.end() && it->is_number_integer() &&
                                         !(it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX))
      onboard = it->get<int64_t>();
    out.push_back({sym->get<std::string>(), base->get<std::string>(), onboard});
  }
  std::sort(out.begin(), out.end(), [](const Perp& a, const Perp& b) { return a.symbol < b.symbol; });
  co_return Out(std::move(out));
}

}  // namespace tw::bt::binance
