/*
 * Builds the trainer's coin universe: the Binance perpetual list, the majors and the small coins.
 * Each list is cached in the settings as {"date", "list"} and reused while the date equals today's
 * UTC day from `day_of`. A stale but readable list is kept as the answer when a refresh fails.
 * `majors` takes a manual override first, then today's cache, then the CoinGecko top 80. That top
 * list is filtered by `is_excluded` and resolved against the perpetuals, falling back to the stale
 * cache or a built-in list with a note saying why. `small_coins` takes the perpetuals that are
 * neither majors nor quote assets, plus Bitunix pairs absent from Binance, sorted by ticker.
 */
#include "bt/history/universe.h"

#include <algorithm>
#include <iostream>
#include <unordered_set>

#include "base/endpoints.h"
#include "bt/history/resolve.h"
#include "bt/store/db_task.h"
#include "bt/store/journal.h"
#include "bt/store/settings.h"

namespace tw::bt::universe {

// Used only when CoinGecko fails and no readable majors cache exists; resolved against the
// perpetuals and capped at `kMaxMajors`.
const std::vector<std::string> FALLBACK_MAJORS = {"BTC", "ETH", "XRP", "BNB", "SOL", "DOGE", "TRX",
                                                  "ADA", "LINK", "AVAX", "XLM", "BCH", "SUI", "HBAR",
                                                  "LTC", "DOT", "TON", "SHIB", "UNI", "AAVE"};
// A coin whose base is one of these is never a small coin.
const std::vector<std::string> QUOTE_BASES = {"USDC", "USDT", "TUSD", "BUSD", "USDP", "AEUR", "FDUSD", "DAI", "EUR"};

// The keys written here are exactly the ones `perp_from`, `major_from` and `coin_from` require, so
// a list written today reads back whole.
nlohmann::json to_json(const binance::Perp& p) { return {{"symbol", p.symbol}, {"base", p.base}, {"onboard_ms", p.onboard_ms}}; }
nlohmann::json to_json(const Major& m) {
  return {{"ticker", m.ticker}, {"symbol", m.symbol}, {"name", m.name}, {"onboard_ms", m.onboard_ms}};
}
nlohmann::json to_json(const Coin& c) {
  return {{"ticker", c.ticker}, {"symbol", c.symbol}, {"source", c.source}, {"onboard_ms", c.onboard_ms}};
}

namespace {

// Caps the CoinGecko list and the fallback; a manual override is not capped.
constexpr size_t kMaxMajors = 20;

using json = nlohmann::json;

// Strict readers of a stored record: every key present with its type.
std::optional<std::string> text(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
// `is_number_integer` is false for a number stored with a fraction part such as 5.0, so such a
// record is unreadable.
std::optional<int64_t> integer(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

std::optional<binance::Perp> perp_from(const json& o) {
  auto s = text(o, "symbol"), b = text(o, "base");
  auto t = integer(o, "onboard_ms");
  if (!s || !b || !t) return std::nullopt;
  return binance::Perp{*s, *b, *t};
}
std::optional<Major> major_from(const json& o) {
  auto t = text(o, "ticker"), s = text(o, "symbol"), n = text(o, "name");
  auto ms = integer(o, "onboard_ms");
  if (!t || !s || !n || !ms) return std::nullopt;
  return Major{*t, *s, *n, *ms};
}
std::optional<Coin> coin_from(const json& o) {
  auto t = text(o, "ticker"), s = text(o, "symbol"), src = text(o, "source");
  auto ms = integer(o, "onboard_ms");
  if (!t || !s || !src || !ms) return std::nullopt;
  return Coin{*t, *s, *src, *ms};
}

// The "list" of a stored day value; the whole list is unreadable when one record is.
template <class T, class Read>
Result<std::vector<T>> read_list(const json& stored, const char* what, Read read) {
  auto list = stored.is_object() ? stored.find("list") : stored.end();
  if (!stored.is_object() || list == stored.end() || !list->is_array())
    return fail(std::string("stored ") + what + " list is unreadable");
  std::vector<T> out;
  for (const auto& item : *list) {
    auto record = item.is_object() ? read(item) : std::nullopt;
    if (!record) return fail(std::string("stored ") + what + " list is unreadable");
    out.push_back(std::move(*record));
  }
  return out;
}

// An exact string compare with `day_of` output; a missing or non-string date is never today.
bool is_today(const json& stored, const std::string& day) {
  if (!stored.is_object()) return false;
  auto date = stored.find("date");
  return date != stored.end() && date->is_string() && date->get<std::string>() == day;
}

template <class T>
json day_value(const std::string& day, const std::vector<T>& list) {
  json items = json::array();
  for (const auto& item : list) items.push_back(to_json(item));
  return {{"date", day}, {"list", std::move(items)}};
}

// A success holding nullopt means the key is not set; only a database failure is an error.
net::Task<Result<std::optional<json>>> read_setting(const Env& env, const char* key) {
  auto out = co_await with_db(env.db, env.runtime, [key](db::Conn& conn) { return db::get_setting(conn, key); });
  co_return out;
}

net::Task<Result<void>> write_setting(const Env& env, const char* key, json value) {
  auto out = co_await with_db(env.db, env.runtime, [key, &value](db::Conn& conn) { return db::set_setting(conn, key, value); });
  co_return out;
}

// Upper-cases ASCII only and uses the ticker as the name. The cap is tested before each ticker, so
// unresolved tickers take no slot.
std::vector<Major> resolve_tickers(const std::vector<std::string>& tickers, const std::vector<binance::Perp>& perps,
                                   size_t cap) {
  std::vector<Major> out;
  for (const auto& raw : tickers) {
    if (out.size() >= cap) break;
    std::string t = raw;
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (auto p = resolve(perps, t)) out.push_back({t, p->symbol, t, p->onboard_ms});
  }
  return out;
}

}  // namespace

// The day key is the first ten characters of `store::iso`, compared as text by `is_today`.
std::string day_of(int64_t ms) { return store::iso(ms).substr(0, 10); }

net::Task<Result<std::vector<binance::Perp>>> perps_cached(Env env, std::shared_ptr<binance::Binance> client) {
  using Out = Result<std::vector<binance::Perp>>;
  const std::string day = day_of(env.clock->now_ms());
  auto stored = co_await read_setting(env, "perps_cache");
  // A settings read failure fails the call before any request.
  if (!stored) co_return Out(std::unexpected(stored.error()));
  // A day cache that does not read (written by hand through the settings) counts as absent.
  std::optional<std::vector<binance::Perp>> kept;
  if (*stored)
    if (auto list = read_list<binance::Perp>(**stored, "perpetuals", perp_from)) kept = std::move(*list);
  // Readable and from today: no request is made.
  if (kept && is_today(**stored, day)) co_return Out(std::move(*kept));
  auto fetched = co_await client->perps();
  if (fetched) {
    auto written = co_await write_setting(env, "perps_cache", day_value(day, *fetched));
    // A fetched list whose cache write fails is an error, not a result.
    if (!written) co_return Out(std::unexpected(written.error()));
    co_return fetched;
  }
  // The fetch failed but a stale cache reads: it is returned and the fetch error is dropped. With
  // no cache, the fetch error is returned.
  if (kept) co_return Out(std::move(*kept));
  co_return fetched;
}

// Goes through the Binance client's `get_json`; `env.coingecko_base`, when set, replaces the
// endpoint.
net::Task<Result<std::vector<MarketRow>>> coingecko_top(Env env, std::shared_ptr<binance::Binance> client) {
  using Out = Result<std::vector<MarketRow>>;
  const std::string base =
      env.coingecko_base.empty() ? base::endpoint("coingecko", "https://api.coingecko.com") : env.coingecko_base;
  std::string url = base + "/api/v3/coins/markets?vs_currency=usd&order=market_cap_desc&per_page=80&page=1";
  auto got = co_await client->get_json(std::move(url));
  if (!got) co_return Out(std::unexpected(got.error()));
  if (!got->is_array()) co_return Out(fail("bad CoinGecko response: " + got->dump()));
  std::vector<MarketRow> rows;
  for (const auto& item : *got) {
    // Items without a string symbol and name are skipped, not failed.
    if (!item.is_object()) continue;
    auto symbol = text(item, "symbol"), name = text(item, "name");
    if (!symbol || !name) continue;
    std::string ticker = *symbol;
    for (char& c : ticker) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A missing price stays 0, outside 0.97–1.03, so only the lists and name words can exclude
    // that coin.
    double price = 0;
    if (auto p = item.find("current_price"); p != item.end() && p->is_number()) price = p->get<double>();
    rows.push_back({std::move(ticker), *name, price});
  }
  co_return Out(std::move(rows));
}

net::Task<Result<Majors>> majors(Env env, std::shared_ptr<binance::Binance> client) {
  using Out = Result<Majors>;
  // The perpetuals load first, so a failure there fails the call even when a manual override is
  // set.
  auto perps = co_await perps_cached(env, client);
  if (!perps) co_return Out(std::unexpected(perps.error()));
  auto manual = co_await read_setting(env, "majors_override");
  if (!manual) co_return Out(std::unexpected(manual.error()));
  // Any array overrides, even an empty one, which gives no majors. Non-string entries are skipped;
  // a non-array value is ignored.
  if (*manual && (*manual)->is_array()) {
    std::vector<std::string> tickers;
    for (const auto& t : **manual)
      if (t.is_string()) tickers.push_back(t.get<std::string>());
    co_return Out(Majors{resolve_tickers(tickers, *perps, SIZE_MAX), "Manual list (settings)"});
  }
  const std::string day = day_of(env.clock->now_ms());
  auto stored = co_await read_setting(env, "majors_cache");
  if (!stored) co_return Out(std::unexpected(stored.error()));
  std::optional<std::vector<Major>> kept;
  if (*stored)
    if (auto list = read_list<Major>(**stored, "majors", major_from)) kept = std::move(*list);
  if (kept && is_today(**stored, day)) co_return Out(Majors{std::move(*kept), std::nullopt});
  auto top = co_await coingecko_top(env, client);
  if (top) {
    std::vector<Major> list;
    for (const auto& row : *top) {
      // Only accepted rows count toward the 20, so excluded or unresolved coins let later rows in.
      if (list.size() >= kMaxMajors) break;
      if (is_excluded(row.ticker, row.name, row.price)) continue;
      if (auto p = resolve(*perps, row.ticker)) list.push_back({row.ticker, p->symbol, row.name, p->onboard_ms});
    }
    // Written even when empty, so an empty list counts as today's answer until the day changes.
    auto written = co_await write_setting(env, "majors_cache", day_value(day, list));
    if (!written) co_return Out(std::unexpected(written.error()));
    co_return Out(Majors{std::move(list), std::nullopt});
  }
  // Also used for a stale fallback whose note tells the user why the list may be old.
  const std::string why = "CoinGecko unreachable (" + top.error().message + "); ";
  if (kept) co_return Out(Majors{std::move(*kept), why + "showing last cached list"});
  co_return Out(Majors{resolve_tickers(FALLBACK_MAJORS, *perps, kMaxMajors), why + "showing built-in fallback list"});
}

net::Task<Result<std::vector<Coin>>> small_coins(Env env, feeds::Feeds clients) {
  using Out = Result<std::vector<Coin>>;
  const std::string day = day_of(env.clock->now_ms());
  auto stored = co_await read_setting(env, "shitcoins_cache");
  if (!stored) co_return Out(std::unexpected(stored.error()));
  // Today's readable cache returns at once, without calling `perps_cached` or `majors`. An
  // unreadable one falls through to a rebuild.
  if (*stored && is_today(**stored, day))
    if (auto list = read_list<Coin>(**stored, "small coins", coin_from)) co_return Out(std::move(*list));
  auto perps = co_await perps_cached(env, clients.binance);
  if (!perps) co_return Out(std::unexpected(perps.error()));
  auto big = co_await majors(env, clients.binance);
  if (!big) co_return Out(std::unexpected(big.error()));
  std::unordered_set<std::string> major_symbols;
  // The majors may come from the manual override, so editing it changes which perpetuals count as
  // small.
  for (const auto& m : big->list) major_symbols.insert(m.symbol);
  auto quote_base = [](const std::string& b) { return std::find(QUOTE_BASES.begin(), QUOTE_BASES.end(), b) != QUOTE_BASES.end(); };
  std::vector<Coin> coins;
  for (const auto& p : *perps)
    if (!major_symbols.contains(p.symbol) && !quote_base(p.base)) coins.push_back({p.base, p.symbol, "binance", p.onboard_ms});
  // Compared with all Binance perpetuals, majors included, so a symbol listed on both venues is
  // only ever the Binance coin.
  auto pairs = co_await clients.bitunix->pairs();
  if (pairs) {
    std::unordered_set<std::string> on_binance;
    for (const auto& p : *perps) on_binance.insert(p.symbol);
    for (const auto& p : *pairs)
      if (!on_binance.contains(p.symbol) && !quote_base(p.base)) coins.push_back({p.base, p.symbol, "bitunix", p.onboard_ms});
  } else {
    // Without Bitunix the Binance coins are still returned, but not cached, so the next call asks
    // Bitunix again.
    std::cerr << "Bitunix pair list unavailable: " << pairs.error().message << "\n";
  }
  // stable_sort keeps Binance coins ahead of Bitunix coins with the same ticker, in the order they
  // were added.
  std::stable_sort(coins.begin(), coins.end(), [](const Coin& a, const Coin& b) { return a.ticker < b.ticker; });
  if (pairs) {
    auto written = co_await write_setting(env, "shitcoins_cache", day_value(day, coins));
    if (!written) co_return Out(std::unexpected(written.error()));
  }
  co_return Out(std::move(coins));
}

}  // namespace tw::bt::universe
