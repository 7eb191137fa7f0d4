/*
 * Fetches Bitunix futures market data. get sends one paced, retried request and unwraps the reply
 * envelope. klines walks candle history backward from the end of a range into a sink, and pairs
 * lists the open USDT markets. Both klines and pairs go through get and then require the reply's
 * "data" to be an array. Pacing lives in the semaphore of a shared State, so a client and its
 * impatient copies draw on the same permits and the same HTTP client.
 */
#include "bt/history/bitunix.h"

#include <algorithm>

#include "base/endpoints.h"
#include "base/num.h"
#include "base/symbol.h"
#include "bt/history/web.h"
#include "net/semaphore.h"
#include "net/sleep.h"

namespace tw::bt::bitunix {

// Shared by pointer with every impatient copy, so the semaphore's count caps the requests inside
// get's send-and-hold block across all of them together.
struct Bitunix::State {
  explicit State(size_t n) : permits(n) {}
  net::Semaphore permits;
};

// A failure from web::own_client is returned as the error before any Bitunix object is built.
Result<std::shared_ptr<Bitunix>> Bitunix::make(Config config) {
  auto http = web::own_client(config.http, config.user_agent);
  if (!http) return std::unexpected(http.error());
  return std::shared_ptr<Bitunix>(new Bitunix(std::move(config), std::move(*http)));
}

Bitunix::Bitunix(Config config, std::shared_ptr<net::HttpClient> http)
    : config_(std::move(config)),
      http_(std::move(http)),
      base_(config_.base.empty() ? base::endpoint("bitunix.fapi", "https://fapi.bitunix.com") : config_.base),
      state_(std::make_shared<State>(config_.permits)) {}

// Adopts another client's State, so the permits count in this config is never used.
Bitunix::Bitunix(Config config, std::shared_ptr<net::HttpClient> http, std::shared_ptr<State> shared)
    : config_(std::move(config)), http_(std::move(http)), state_(std::move(shared)) {
  base_ = config_.base.empty() ? base::endpoint("bitunix.fapi", "https://fapi.bitunix.com") : config_.base;
}

std::shared_ptr<Bitunix> Bitunix::impatient(int64_t give_up_after_ms) const {
  Config config = config_;
  config.give_up_after_ms = give_up_after_ms;
  return std::shared_ptr<Bitunix>(new Bitunix(std::move(config), http_, state_));
}

// A 2xx body is returned unless it is an object whose "code" is a nonzero integer. Network
// failures wait backoff_base_ms shifted left by the attempt count (1000, 2000, ... 32000 ms by
// default). A 429 or 5xx waits attempt times rate_limit_step_ms (800, 1600, ... 4800 ms). Any
// other status fails at once. With max_attempts 7, the seventh failure ends the call without a
// further wait.
net::Task<Result<nlohmann::json>> Bitunix::get(std::string url) {
  using Out = Result<nlohmann::json>;
  // Checked first, so offline mode neither takes a permit nor sleeps.
  if (config_.offline->load()) co_return Out(fail("offline mode: not fetching " + url));
  base::Clock& clock = *config_.clock;
  web::NetworkPatience patience(config_.give_up_after_ms);
  for (int attempt = 0;;) {
    Result<net::HttpResponse> sent = fail("not sent");
    {
      // The permit is kept through the request and the hold_after_ms sleep, then released at the
      // end of this block, so the retry waits below never hold one.
      auto permit = co_await state_->permits.acquire();
      net::HttpRequest req;
      req.url = url;
      req.timeout = std::chrono::milliseconds(config_.timeout_ms);
      req.user_agent = config_.user_agent;
      sent = co_await http_->request(std::move(req));
      co_await net::sleep_for(clock, config_.hold_after_ms);
    }
    ++attempt;
    if (!sent) {
      const int64_t wait = config_.backoff_base_ms << std::min(attempt, 20);
      // patience can stop the retries before max_attempts. With give_up_after_ms 5000, the 1000 ms
      // and 2000 ms waits run, and the next 4000 ms wait would pass the limit.
      if (attempt >= config_.max_attempts || patience.exhausted(clock.steady_ms(), wait))
        co_return Out(fail("network error: " + sent.error().message));
      co_await net::sleep_for(clock, wait);
      continue;
    }
    const int status = sent->status;
    if (status >= 200 && status <= 299) {
      auto value = web::parse_body(sent->body);
      if (!value) co_return Out(std::unexpected(value.error()));
      if (value->is_object()) {
        auto code = value->find("code");
        // msg is dumped as JSON, so a text message keeps its quotes and a missing msg reads null.
        if (code != value->end() && code->is_number_integer() && code->get<int64_t>() != 0) {
          auto msg = value->find("msg");
          co_return Out(fail("Bitunix error: " + (msg == value->end() ? std::string("null") : msg->dump())));
        }
      }
      co_return Out(std::move(*value));
    }
    if ((status == 429 || (status >= 500 && status <= 599)) && attempt < config_.max_attempts) {
      co_await net::sleep_for(clock, attempt * config_.rate_limit_step_ms);
      continue;
    }
    co_return Out(fail("Bitunix HTTP " + web::status_text(status)));
  }
}

namespace {

// Only JSON strings are accepted; a number value or a missing key gives bad number.
Result<double> number_member(const nlohmann::json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return fail("bad number");
  auto v = binance::parse_decimal(it->get_ref<const std::string&>());
  if (!v) return fail("bad number");
  return *v;
}

}  // namespace

// time must be a string holding an integer ("+60000" reads as 60000). The six values are then read
// in order, and the first failure is returned.
Result<Candle> parse_kline(const nlohmann::json& row) {
  if (!row.is_object()) return fail("bad time");
  auto time = row.find("time");
  if (time == row.end() || !time->is_string()) return fail("bad time");
  auto t = base::parse_i64(time->get_ref<const std::string&>());
  if (!t) return fail("bad time");
  Candle k;
  k.open_time = *t;
  const std::pair<const char*, double*> fields[] = {{"open", &k.o},      {"high", &k.h},        {"low", &k.l},
                                                    {"close", &k.c},     {"baseVol", &k.volume}, {"quoteVol", &k.quote_volume}};
  for (const auto& [key, out] : fields) {
    auto v = number_member(row, key);
    if (!v) return std::unexpected(v.error());
    *out = *v;
  }
  return k;
}

// Each page is sorted, trimmed to [start, end) and handed to the sink only when something is left.
// A sink error ends the walk with that error.
net::Task<Result<void>> Bitunix::klines(std::string symbol, std::string interval, int64_t start, int64_t end,
                                        binance::PageSink<Candle> sink) {
  if (!base::valid_symbol(symbol)) co_return Result<void>(fail("invalid symbol"));
  // Take end = T + 950 min, start = T + 500 min and full pages of 200 minutes. endTime goes end -
  // 1, then end - 200 min - 1, then end - 400 min - 1, and the third page keeps only its 50
  // candles from start on. When end <= start, nothing is sent.
  for (int64_t e = end - 1; e >= start;) {
    std::string address = web::url(base_, "/api/v1/futures/market/kline",
                                   {{"symbol", symbol},
                                    {"interval", interval},
                                    {"limit", std::to_string(config_.page_size)},
                                    {"endTime", std::to_string(e)}});
    auto got = co_await get(std::move(address));
    if (!got) co_return Result<void>(std::unexpected(got.error()));
    auto data = got->is_object() ? got->find("data") : got->end();
    if (!got->is_object() || data == got->end() || !data->is_array()) co_return Result<void>(fail("bad kline response"));
    if (data->empty()) co_return Result<void>();
    std::vector<Candle> page;
    page.reserve(data->size());
    for (const auto& row : *data) {
      auto k = parse_kline(row);
      if (!k) co_return Result<void>(std::unexpected(k.error()));
      page.push_back(*k);
    }
    const size_t n = page.size();
    std::stable_sort(page.begin(), page.end(), [](const Candle& a, const Candle& b) { return a.open_time < b.open_time; });
    // Taken before the trim, so paging follows what the venue returned even when none of it lies
    // in the range.
    const int64_t earliest = page.front().open_time;
    std::erase_if(page, [&](const Candle& k) { return k.open_time < start || k.open_time >= end; });
    if (!page.empty()) {
      auto stored = co_await sink(std::move(page));
      if (!stored) co_return stored;
    }
    // A page shorter than page_size ends the walk even when start lies further back.
    if (n < config_.page_size || earliest <= start) co_return Result<void>();
    // A venue that answers candles after endTime would otherwise be asked the same page forever.
    if (earliest - 1 >= e) co_return Result<void>(fail("Bitunix kline paging made no progress"));
    e = earliest - 1;
  }
  co_return Result<void>();
}

net::Task<Result<void>> Bitunix::klines_1m(std::string symbol, int64_t start, int64_t end, binance::PageSink<Candle> sink) {
  auto done = co_await klines(std::move(symbol), "1m", start, end, std::move(sink));
  co_return done;
}

// Rows are skipped, not treated as errors, when they are not objects, are not quoted in "USDT",
// are not "OPEN", or lack a string symbol and base. The reply's order is kept.
net::Task<Result<std::vector<binance::Perp>>> Bitunix::pairs() {
  using Out = Result<std::vector<binance::Perp>>;
  std::string address = web::url(base_, "/api/v1/futures/market/trading_pairs");
  auto got = co_await get(std::move(address));
  if (!got) co_return Out(std::unexpected(got.error()));
  auto data = got->is_object() ? got->find("data") : got->end();
  if (!got->is_object() || data == got->end() || !data->is_array()) co_return Out(fail("bad trading_pairs"));
  auto text_is = [](const nlohmann::json& o, const char* key, std::string_view want) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() && it->get_ref<const std::string&>() == want;
  };
  std::vector<binance::Perp> out;
  for (const auto& p : *data) {
    if (!p.is_object() || !text_is(p, "quote", "USDT") || !text_is(p, "symbolStatus", "OPEN")) continue;
    auto sym = p.find("symbol");
    auto base = p.find("base");
    if (sym == p.end() || !sym->is_string() || base == p.end() || !base->is_string()) continue;
    int64_t onboard = 0;
    // onboard comes from a string holding an integer, or from an integer number within int64.
    // "1.7e12", 1.5, a larger unsigned value or a missing launchTime all give 0.
    if (auto launch = p.find("launchTime"); launch != p.end()) {
      if (launch->is_string()) onboard = base::parse_i64(launch->get_ref<const std::string&>()).value_or(0);
      else if (launch->is_number_integer() && !(launch->is_number_unsigned() && launch->get<uint64_t>() > INT64_MAX))
        onboard = launch->get<int64_t>();
    }
    out.push_back({sym->get<std::string>(), base->get<std::string>(), onboard});
  }
  co_return Out(std::move(out));
}

}  // namespace tw::bt::bitunix
