/*
 * Builds the symbol picker's market list and the market-cap table. list_markets answers from the
 * hub's reply cache while the cached list is fresh. Otherwise it fetches the Binance, Bybit and
 * OKX tickers in that order and merges them into one map keyed by symbol. Binance entries are
 * added first and Bybit skips symbols already present, while the OKX entries for the two index
 * symbols overwrite whatever is there. The merged rows get an asset class, are sorted by volume,
 * highest first, and are cached with the fetch time. market_caps reads the stored table from the
 * key-value store, answers it while fresh, and otherwise pages CoinGecko and stores what it
 * gathered.
 */
#include "ipc/markets.h"

#include <algorithm>
#include <compare>
#include <map>
#include <utility>
#include <vector>

#include "base/endpoints.h"
#include "base/num.h"
#include "hub/hub.h"
#include "ipc/common.h"
#include "ipc/venue_json.h"
#include "reliability/limiter.h"
#include "store/db.h"
#include "tradfi/classes.h"
#include "tradfi/refresh.h"

namespace tw::ipc {

namespace {

constexpr std::string_view kUsdt = "USDT";
// The only OKX instruments taken. Each becomes a "-USDT-SWAP" instrument id built from its base.
constexpr std::array<std::string_view, 2> kOkxIndexSymbols = {"US100USDT", "US500USDT"};

using Records = std::map<std::string, nlohmann::json, std::less<>>;

nlohmann::json record(const std::string& symbol, double price, double change, double volume, std::string_view venue) {
  // Each figure passes through finite, so a non-numeric or infinite venue value appears as null,
  // not as a broken number.
  return {{"symbol", symbol},
          {"base", base_of(symbol)},
          {"price", finite(price)},
          {"change", finite(change)},
          {"volume", finite(volume)},
          {"venue", std::string(venue)}};
}

// Returns a pointer into `object`, so it is only valid while that JSON lives. A non-object, a
// missing key or a non-string value give null.
const std::string* text_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

void add_binance(const nlohmann::json& body, Records& out) {
  // A body that is not an array, such as an error object, adds nothing.
  if (!body.is_array()) return;
  for (const auto& t : body) {
    const std::string* symbol = text_member(t, "symbol");
    // An underscore marks a dated delivery contract.
    if (!symbol || !symbol->ends_with(kUsdt) || symbol->find('_') != std::string::npos) continue;
    auto r = record(*symbol, venue_number(t, "lastPrice"), venue_number(t, "priceChangePercent"),
                    venue_number(t, "quoteVolume"), "binance");
    // Only Binance rows carry a trade count; rows from the other venues have no "trades" key.
    r["trades"] = finite(venue_number(t, "count"));
    // Binance runs first, so this insert only ever meets an empty map or earlier Binance rows.
    out.insert_or_assign(*symbol, std::move(r));
  }
}

void add_bybit(const nlohmann::json& body, Records& out) {
  if (!body.is_object()) return;
  auto result = body.find("result");
  // If any level of result.list is missing or has the wrong type, the whole Bybit body is skipped.
  if (result == body.end() || !result->is_object()) return;
  auto list = result->find("list");
  if (list == result->end() || !list->is_array()) return;
  for (const auto& t : *list) {
    const std::string* symbol = text_member(t, "symbol");
    // Symbols that Binance already gave are skipped, so for a market listed on both venues the
    // Binance figures win.
    if (!symbol || !symbol->ends_with(kUsdt) || out.contains(*symbol)) continue;
    // Bybit's change is a fraction, while Binance's is a percent: -0.0125 times 100 gives -1.25.
    out.emplace(*symbol, record(*symbol, venue_number(t, "lastPrice"), venue_number(t, "price24hPcnt") * 100,
                                venue_number(t, "turnover24h"), "bybit"));
  }
}

void add_okx_indices(const nlohmann::json& body, Records& out) {
  if (!body.is_object()) return;
  auto data = body.find("data");
  if (data == body.end() || !data->is_array()) return;
  for (std::string_view symbol : kOkxIndexSymbols) {
    // For example, US100USDT becomes "US100-USDT-SWAP".
    const std::string inst = base_of(symbol) + "-USDT-SWAP";
    for (const auto& t : *data) {
      const std::string* id = text_member(t, "instId");
      if (!id || *id != inst) continue;
      const double last = venue_number(t, "last");
      const double open = venue_number(t, "open24h");
      // With no positive open price the change is 0 rather than a division by zero or a sign flip.
      const double change = open > 0 ? (last / open - 1) * 100 : 0;
      // Overwrites any Binance row for the same symbol. If several OKX entries carry the same id,
      // the last one is kept.
      out.insert_or_assign(std::string(symbol),
                           record(std::string(symbol), last, change, last * venue_number(t, "volCcy24h"), "okx"));
    }
  }
}

double volume_key(const nlohmann::json& r) {
  const auto& v = r["volume"];
  // A null volume, meaning it was non-finite at the venue, sorts as 0, so it lands among the
  // lowest.
  return v.is_number() ? v.get<double>() : 0.0;
}

std::string upper_ascii(std::string text) {
  // Only a-z are changed; digits and any other bytes are kept as they are.
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// "ts" of the stored caps: a whole number, anything else 0.
int64_t stored_ts(const nlohmann::json& stored) {
  auto it = stored.find("ts");
  if (it == stored.end()) return 0;
  // is_number_integer is also true for unsigned values, so the unsigned case is excluded here and
  // handled below.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_unsigned()) {
    const auto u = it->get<uint64_t>();
    // A value above the int64 maximum becomes 0 instead of a negative number. A stored ts of 0
    // makes the data look old, so a fetch is tried.
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(u);
  }
  return 0;
}

}  // namespace

MarketsConfig::MarketsConfig()
    : binance_base(base::endpoint("binance.fapi", "https://fapi.binance.com")),
      bybit_base(base::endpoint("bybit.api", "https://api.bybit.com")),
      okx_base(base::endpoint("okx.api", "https://www.okx.com")),
      coingecko_base(base::endpoint("coingecko", "https://api.coingecko.com")) {}

std::string base_of(std::string_view symbol) {
  while (symbol.ends_with(kUsdt)) symbol.remove_suffix(kUsdt.size());
  return std::string(symbol);
}

net::Task<Result<nlohmann::json>> list_markets(std::shared_ptr<hub::Hub> hub, MarketsConfig config) {
  const int64_t asked = hub->clock().now_ms();
  // sat_sub keeps a backward clock or extreme stored times from overflowing. The test is strict,
  // so at 19,999 ms the cached list is answered and at 20,000 ms it is fetched again.
  if (auto hit = hub->cached(kMarketsCacheKey); hit && base::sat_sub(asked, hit->computed_ms) < config.list_fresh_ms)
    co_return *hit->value;

  reliability::Rest& rest = *hub->rest();
  constexpr auto prio = reliability::Prio::live;
  Records records;
  // The order of the three fetches sets the precedence the add_ functions rely on: Binance first,
  // then Bybit, then OKX.
  auto binance = co_await rest.get_json(types::ExchangeId::Binance, config.binance_base + "/fapi/v1/ticker/24hr",
                                        kBinanceTickerWeight, prio);
  // A failed venue simply contributes nothing; its error is not passed on.
  if (binance) add_binance(*binance, records);
  auto bybit = co_await rest.get_json(types::ExchangeId::Bybit,
                                      config.bybit_base + "/v5/market/tickers?category=linear", kTickerWeight, prio);
  if (bybit) add_bybit(*bybit, records);
  auto okx = co_await rest.get_json(types::ExchangeId::Okx, config.okx_base + "/api/v5/market/tickers?instType=SWAP",
                                    kTickerWeight, prio);
  if (okx) add_okx_indices(*okx, records);
  // Returning here leaves the cache untouched, so an earlier list stays cached.
  if (records.empty()) co_return fail("market list unavailable (network / rate limit)");

  // Refreshes the class table before any class_cached lookup, so the rows below read it after this
  // refresh.
  co_await tradfi::refresh(tradfi::process_table(), rest, prio, config.binance_base);
  std::vector<nlohmann::json> list;
  list.reserve(records.size());
  for (auto& [symbol, r] : records) {
    // A symbol that has no cached class is treated as "crypto".
    r["class"] = tradfi::class_cached(symbol).value_or("crypto");
    list.push_back(std::move(r));
  }
  std::stable_sort(list.begin(), list.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    // strong_order gives doubles a total order, and the sort is stable, so markets with equal
    // volume keep the map's alphabetical order.
    return std::strong_order(volume_key(a), volume_key(b)) > 0;
  });
  nlohmann::json reply(std::move(list));
  // Stamped with the time after the fetches, not with `asked`, so the 20-second freshness counts
  // from when the list was built.
  hub->put_cached(kMarketsCacheKey, {hub->clock().now_ms(), std::make_shared<const nlohmann::json>(reply)});
  co_return reply;
}

net::Task<nlohmann::json> market_caps(std::shared_ptr<hub::Hub> hub, MarketsConfig config) {
  auto db = hub->db();
  // The lambda captures db by reference, which holds because this coroutine frame outlives the
  // awaited read.
  auto stored_text = co_await hub->runtime().blocking([&] { return db->kv_get(kCapsKey); });
  // What is stored, whatever its age: the fallback when nothing new can be fetched.
  nlohmann::json stored_data = nullptr;
  if (stored_text) {
    // Parsing without exceptions marks malformed text as discarded, and that text is then treated
    // as if nothing were stored.
    auto stored = nlohmann::json::parse(*stored_text, nullptr, false);
    if (!stored.is_discarded()) {
      const bool is_object = stored.is_object();
      // The fallback is only "data" taken from a JSON object; anything else leaves it null.
      if (is_object && stored.contains("data")) stored_data = stored["data"];
      const int64_t ts = is_object ? stored_ts(stored) : 0;
      // The age bound is inclusive: 86,399,999 ms answers the stored table, while 86,400,000 ms
      // fetches again.
      if (base::sat_sub(hub->clock().now_ms(), ts) <= config.caps_fresh_ms) co_return stored_data;
    }
  }

  nlohmann::json caps = nlohmann::json::object();
  for (int page = 1; page <= config.caps_pages; ++page) {
    const std::string url = config.coingecko_base +
                            "/api/v3/coins/markets?vs_currency=usd&order=market_cap_desc&per_page=250&page=" +
                            std::to_string(page);
    auto body = co_await hub->rest()->get_external(url, reliability::Prio::live);
    // A failed page ends the paging, so pages after it are never requested; everything gathered so
    // far is kept.
    if (!body) break;
    // A page that arrives but is not an array is skipped, and the next page is still requested.
    if (!body->is_array()) continue;
    for (const auto& coin : *body) {
      const std::string* symbol = text_member(coin, "symbol");
      std::string ticker = symbol ? upper_ascii(*symbol) : std::string();
      // The pages come largest first, so a ticker several coins share keeps the largest coin's value.
      if (ticker.empty() || caps.contains(ticker)) continue;
      auto cap = coin.find("market_cap");
      // A coin without "market_cap" is recorded with null, and it still claims its ticker.
      caps[ticker] = cap == coin.end() ? nlohmann::json(nullptr) : *cap;
    }
  }
  // If nothing was gathered, nothing is written: stale stored data is answered if there is any,
  // else {}.
  if (caps.empty()) co_return stored_data.is_null() ? nlohmann::json::object() : stored_data;

  // The same {"data", "ts"} shape that the read above expects.
  const std::string text = nlohmann::json{{"data", caps}, {"ts", hub->clock().now_ms()}}.dump();
  // The write's result is ignored; the fresh table is answered whether or not it was stored.
  co_await hub->runtime().blocking([&] { (void)db->kv_set(kCapsKey, text); });
  co_return caps;
}

}  // namespace tw::ipc
