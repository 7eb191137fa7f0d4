/*
 * Wraps the CoinGecko /api/v3 endpoints in a paced `get` that honours a cool-down after an HTTP
 * 429, plus a database-backed `cached` layer that the three lookups share. `coin_id`, `markets`
 * and `chart` each build a fetch lambda that calls `get` and reshapes its JSON. Each then hands
 * that lambda to `cached` under its own key prefix, so a fresh entry answers without any HTTP
 * call. All pacing and cool-down state lives in one shared `State`, so every call through one
 * client waits on the same spacing and the same 429 window.
 */
#include "bt/history/coingecko.h"

#include <cctype>
#include <mutex>
#include <optional>

#include "base/endpoints.h"
#include "bt/history/web.h"
#include "bt/store/db_task.h"
#include "bt/store/settings.h"
#include "net/semaphore.h"
#include "net/sleep.h"

namespace tw::bt::coingecko {

// Two separate guards: the semaphore makes callers read and update last_call one at a time, even
// across a sleep, while the plain mutex guards cool_until only for short checks that never
// suspend.
struct Coingecko::State {
  net::Semaphore pacing{1};           // FIFO lock around last_call
  std::optional<int64_t> last_call;   // steady ms
  std::mutex cool_mutex;
  std::optional<int64_t> cool_until;  // steady ms
};

// The constructor is private and needs a ready HTTP client, so construction goes through here; an
// error from making that client is passed on unchanged.
Result<std::shared_ptr<Coingecko>> Coingecko::make(Config config) {
  auto http = web::own_client(config.http, config.user_agent);
  if (!http) return std::unexpected(http.error());
  return std::shared_ptr<Coingecko>(new Coingecko(std::move(config), std::move(*http)));
}

// An empty configured base falls back to the "coingecko" endpoint, with the public API host as its
// default; the /api/v3 prefix is added per request, not here.
Coingecko::Coingecko(Config config, std::shared_ptr<net::HttpClient> http)
    : config_(std::move(config)),
      http_(std::move(http)),
      base_(config_.base.empty() ? base::endpoint("coingecko", "https://api.coingecko.com") : config_.base),
      state_(std::make_shared<State>()) {}

net::Task<Result<nlohmann::json>> Coingecko::get(std::string path) {
  using Out = Result<nlohmann::json>;
  // The offline check comes first, so an offline call neither waits for pacing nor takes a pacing
  // slot.
  if (config_.offline->load()) co_return Out(fail("offline mode: not fetching CoinGecko"));
  base::Clock& clock = *config_.clock;
  {
    // A running cool-down rejects the call before it queues for pacing, and the remaining time is
    // shown in whole seconds, truncated: 65 000 ms of cool-down with 10 000 ms gone shows 55s.
    std::lock_guard lock(state_->cool_mutex);
    const int64_t now = clock.steady_ms();
    if (state_->cool_until && *state_->cool_until > now)
      co_return Out(fail("CoinGecko rate limit (cooling down for " + std::to_string((*state_->cool_until - now) / 1000) + "s)"));
  }
  {
    // Holding the turn across the sleep makes calls start in arrival order, each at least
    // spacing_ms after the one before: with 2500 ms spacing, a call 1000 ms after the last sleeps
    // 1500 ms, while one 3000 ms after does not wait.
    auto turn = co_await state_->pacing.acquire();
    if (state_->last_call) {
      const int64_t since = clock.steady_ms() - *state_->last_call;
      if (since < config_.spacing_ms) co_await net::sleep_for(clock, config_.spacing_ms - since);
    }
    // The stamp is taken after any sleep and before the request goes out, so spacing is measured
    // between call starts; the turn is released here, before the HTTP round trip.
    state_->last_call = clock.steady_ms();
  }
  net::HttpRequest req;
  req.url = base_ + "/api/v3" + path;
  req.timeout = std::chrono::milliseconds(config_.timeout_ms);
  req.user_agent = config_.user_agent;
  // Transport errors are returned as they are and start no cool-down.
  auto sent = co_await http_->request(std::move(req));
  if (!sent) co_return Out(std::unexpected(sent.error()));
  // Only a 429 starts the cool-down, timed from when the answer arrived; this call fails at once
  // rather than waiting the cool-down out.
  if (sent->status == 429) {
    {
      std::lock_guard lock(state_->cool_mutex);
      state_->cool_until = clock.steady_ms() + config_.cooldown_ms;
    }
    co_return Out(fail("CoinGecko rate limit (cooling down for " + std::to_string(config_.cooldown_ms / 1000) + "s)"));
  }
  // Any 2xx status counts as success, and the result of parsing the body is returned as it is.
  if (sent->status >= 200 && sent->status <= 299) {
    auto value = web::parse_body(sent->body);
    co_return value;
  }
  // Any other status, such as 503, becomes an error carrying the status text.
  co_return Out(fail("CoinGecko HTTP " + web::status_text(sent->status)));
}

// The database is locked only inside each with_db call, never across the network fetch that runs
// between the read and the write.
net::Task<Result<nlohmann::json>> Coingecko::cached(Store store, std::string key, int64_t fresh_ms,
                                                    std::function<net::Task<Result<nlohmann::json>>()> fetch) {
  using Out = Result<nlohmann::json>;
  auto entry = co_await with_db(store.db, store.runtime, [&](db::Conn& conn) { return db::cg_get(conn, key); });
  if (!entry) co_return Out(std::unexpected(entry.error()));
  // Wall-clock time, not the steady clock used for pacing, because this stamp is kept in the
  // database.
  const int64_t now = config_.clock->now_ms();
  // The comparison is strict, so an entry exactly fresh_ms old is fetched again, while one 1 ms
  // younger is still served.
  if (*entry && now - (*entry)->fetched_ms < fresh_ms) co_return Out((*entry)->value);
  auto fetched = co_await fetch();
  if (!fetched) {
    // A failed fetch falls back to any stale entry, so offline mode or a rate limit still gives
    // the old value; the error surfaces only when no entry exists.
    if (*entry) co_return Out((*entry)->value);
    co_return fetched;
  }
  // The stored fetched_ms is `now` from before the fetch, so the entry's age counts from the read,
  // not from when the answer arrived.
  auto stored = co_await with_db(store.db, store.runtime, [&](db::Conn& conn) { return db::cg_set(conn, key, now, *fetched); });
  // A failed write fails the whole call, even though a new value was fetched.
  if (!stored) co_return Out(std::unexpected(stored.error()));
  co_return fetched;
}

namespace {

// Only ASCII letters change case; the cast to unsigned char keeps bytes above 127 a valid argument
// for toupper.
std::string upper_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

net::Task<Result<std::string>> Coingecko::coin_id(Store store, std::string ticker) {
  using Out = Result<std::string>;
  // The cache key uses the uppercased ticker, so "btc" and "BTC" share one entry, while the search
  // query sends the ticker exactly as given.
  const std::string wanted = upper_ascii(ticker);
  std::function<net::Task<Result<nlohmann::json>>()> fetch = [this, ticker, wanted]() -> net::Task<Result<nlohmann::json>> {
    std::string path = "/search?query=" + web::segment(ticker);
    auto found = co_await get(std::move(path));
    if (!found) co_return found;
    // Each shape step is guarded: a body that is not an object, or one whose "coins" is missing or
    // not an array, gives the error "no coins".
    auto coins = found->is_object() ? found->find("coins") : found->end();
    if (!found->is_object() || coins == found->end() || !coins->is_array()) co_return Result<nlohmann::json>(fail("no coins"));
    // Only the coin whose symbol is the ticker: the first hit may be another coin, whose id would
    // then stand for this ticker for a month.
    for (const auto& coin : *coins) {
      auto symbol = coin.is_object() ? coin.find("symbol") : coin.end();
      // Entries that are not objects or have no string symbol are skipped rather than failing the
      // search.
      if (!coin.is_object() || symbol == coin.end() || !symbol->is_string()) continue;
      if (upper_ascii(symbol->get<std::string>()) != wanted) continue;
      auto id = coin.find("id");
      // The first matching coin wins; a match without "id" still succeeds and is cached as {"id":
      // null}, which coin_id then turns into "CoinGecko: no id".
      co_return Result<nlohmann::json>(nlohmann::json{{"id", id == coin.end() ? nlohmann::json(nullptr) : *id}});
    }
    // With no matching symbol the fetch fails, so nothing is cached and the next lookup searches
    // again.
    co_return Result<nlohmann::json>(fail("CoinGecko: no coin match"));
  };
  std::string key = "cg:id:" + wanted;
  auto value = co_await cached(store, std::move(key), kIdFreshMs, std::move(fetch));
  if (!value) co_return Out(std::unexpected(value.error()));
  auto id = value->is_object() ? value->find("id") : value->end();
  // The check applies to whatever `cached` returned, which may be a stale entry rather than this
  // fetch.
  if (!value->is_object() || id == value->end() || !id->is_string()) co_return Out(fail("CoinGecko: no id"));
  co_return Out(id->get<std::string>());
}

net::Task<Result<nlohmann::json>> Coingecko::markets(Store store, std::string id) {
  std::function<net::Task<Result<nlohmann::json>>()> fetch = [this, id]() -> net::Task<Result<nlohmann::json>> {
    // Asks for one id and keeps only the first array element, so the cached value is that coin's
    // object, not a list.
    std::string path = "/coins/markets?vs_currency=usd&ids=" + web::segment(id);
    auto got = co_await get(std::move(path));
    if (!got) co_return got;
    // An empty array, as the answer for an unknown id, counts as a failure and is not cached.
    if (!got->is_array() || got->empty()) co_return Result<nlohmann::json>(fail("CoinGecko market data unavailable"));
    co_return Result<nlohmann::json>((*got)[0]);
  };
  std::string key = "cg:markets:" + id;
  auto out = co_await cached(store, std::move(key), kMarketFreshMs, std::move(fetch));
  co_return out;
}

net::Task<Result<nlohmann::json>> Coingecko::chart(Store store, std::string id) {
  std::function<net::Task<Result<nlohmann::json>>()> fetch = [this, id]() -> net::Task<Result<nlohmann::json>> {
    // days=365 asks for a year of history; the answer's other members are dropped before caching.
    std::string path = "/coins/" + web::segment(id) + "/market_chart?vs_currency=usd&days=365";
    auto got = co_await get(std::move(path));
    if (!got) co_return got;
    auto member = [&](const char* key) {
      if (!got->is_object()) return nlohmann::json(nullptr);
      auto it = got->find(key);
      return it == got->end() ? nlohmann::json(nullptr) : *it;
    };
    // A missing member, or a body that is not an object, is stored as null rather than failing the
    // fetch.
    co_return Result<nlohmann::json>(nlohmann::json{{"prices", member("prices")}, {"market_caps", member("market_caps")}});
  };
  std::string key = "cg:chart:" + id;
  // Uses the same one-day freshness as markets.
  auto out = co_await cached(store, std::move(key), kMarketFreshMs, std::move(fetch));
  co_return out;
}

}  // namespace tw::bt::coingecko
