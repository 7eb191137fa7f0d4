/*
 * Finds and caches a crypto asset's CoinGecko market object. A cached entry younger than the
 * configured freshness is returned as it is. Otherwise the coin id comes from the key-value table
 * or from a search answer, where the best-ranked coin whose symbol matches the base is chosen. The
 * markets call for that id then gives the object, which is stored with the current time. Any
 * failure gives no object, and a lookup that fails before an id is found stores nothing.
 */
#include "stats/coingecko.h"

#include "base/json.h"
#include "base/num.h"
#include "json/json.h"
#include "reliability/limiter.h"
#include "store/db.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <cstdint>
#include <limits>

namespace tw::stats {

namespace {

using nlohmann::json;

// Lowers only ASCII A to Z, byte by byte, so cache keys and symbol matches do not depend on the
// locale; other bytes pass through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// An integer field; anything that is not a JSON integer reads as `fallback`.
int64_t integer_or(const json& object, std::string_view key, int64_t fallback) {
  auto it = object.find(key);
  // Floats, nulls and strings such as "3" are not integers, so they fall back; choose_coin_id
  // passes the int64 maximum, which ranks them last.
  if (it == object.end() || !it->is_number_integer()) return fallback;
  // Unsigned values above the int64 maximum clamp to it rather than wrapping negative, which would
  // let a huge rank win.
  if (it->is_number_unsigned()) {
    const uint64_t u = it->get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                           : static_cast<int64_t>(u);
  }
  return it->get<int64_t>();
}

// Ids and queries come from outside (the service's own answer included), so each is encoded as one
// query value and cannot add parameters or change the path.
std::string query_value(std::string_view text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

}  // namespace

std::optional<std::string> choose_coin_id(const json& search_answer, std::string_view base) {
  if (!search_answer.is_object()) return std::nullopt;
  auto coins = search_answer.find("coins");
  if (coins == search_answer.end() || !coins->is_array()) return std::nullopt;
  const json* best = nullptr;
  int64_t best_rank = 0;
  // Keeps the first coin with the lowest rank. The strict < means a later coin of equal rank never
  // replaces it, and the starting best_rank of 0 is never compared because best is null until the
  // first match.
  for (const auto& coin : *coins) {
    if (!coin.is_object()) continue;
    auto symbol = coin.find("symbol");
    // Only whole-symbol matches count: base 1000PEPE does not match a coin whose symbol is PEPE.
    if (symbol == coin.end() || !symbol->is_string() || !equal_ignoring_case(symbol->get<std::string>(), base)) continue;
    const int64_t rank = integer_or(coin, "market_cap_rank", std::numeric_limits<int64_t>::max());
    if (!best || rank < best_rank) {
      best = &coin;
      best_rank = rank;
    }
  }
  if (!best) return std::nullopt;
  // The id is read only from the chosen coin. If it is missing or not a string the answer is none,
  // even when a worse-ranked match has a usable id.
  auto id = best->find("id");
  if (id == best->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

net::Task<std::optional<json>> coingecko(std::shared_ptr<Sources> sources, std::string base, reliability::Prio prio) {
  const StatsConfig config = sources->config();
  store::Db& db = sources->db();
  // Keys use the lowered base, while the search query keeps the caller's spelling.
  const std::string b = ascii_lower(base);
  const std::string coin_key = "cg:" + b;
  const std::string id_key = "cgid:" + b;

  std::optional<std::string> stored = co_await sources->runtime().blocking([&] { return db.kv_get(coin_key); });
  if (stored) {
    // The stored entry is {data, ts}; one that fails to parse or is not an object is ignored, and
    // the coin is fetched again.
    auto doc = base::parse_json(*stored);
    if (doc && doc->is_object()) {
      const int64_t ts = integer_or(*doc, "ts", 0);
      // Fresh means strictly younger than coin_fresh_ms, so an entry exactly that old is fetched
      // again. sat_sub keeps a ts later than the clock from wrapping the age.
      if (base::sat_sub(sources->clock().now_ms(), ts) < config.coin_fresh_ms) {
        auto data = doc->find("data");
        // An entry without data gives a JSON null rather than none; compute counts a null as no
        // coin found.
        co_return data == doc->end() ? json(nullptr) : *data;
      }
    }
  }

  std::optional<std::string> id = co_await sources->runtime().blocking([&] { return db.kv_get(id_key); });
  if (!id) {
    std::string search_url = config.coingecko_base + "/api/v3/search?query=" + query_value(base);
    Result<json> answer = co_await sources->rest().get_external(std::move(search_url), prio);
    if (!answer) co_return std::nullopt;
    id = choose_coin_id(*answer, base);
    if (!id) co_return std::nullopt;
    // The id is stored as soon as the search yields it, before the markets call, so a later
    // failure of that call still spares the next search.
    co_await sources->runtime().blocking([&] { (void)db.kv_set(id_key, *id); });
  }

  std::string markets_url = config.coingecko_base + "/api/v3/coins/markets?vs_currency=usd&ids=" + query_value(*id);
  Result<json> markets = co_await sources->rest().get_external(std::move(markets_url), prio);
  // Only the first element of the markets array is kept. An empty array or any answer that is not
  // an array gives none and stores nothing.
  if (!markets || !markets->is_array() || markets->empty()) co_return std::nullopt;
  json coin = (*markets)[0];
  // Stamped with the time of storing, which the freshness check later measures from.
  const std::string entry = json{{"data", coin}, {"ts", sources->clock().now_ms()}}.dump();
  co_await sources->runtime().blocking([&] { (void)db.kv_set(coin_key, entry); });
  co_return coin;
}

}  // namespace tw::stats
