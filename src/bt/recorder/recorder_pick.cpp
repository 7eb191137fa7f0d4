/*
 * Picks the coins a recorder cycle snapshots and looks up a coin's cached CoinGecko markets
 * record. pick_eligible filters coins on their futures ticker's volume text, ranks them and trims
 * the list. cg_cached turns an upper-cased ticker into an id through one cache entry, then the id
 * into a markets record, which it returns only while young enough.
 */
#include "bt/recorder/recorder_pick.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/num.h"
#include "bt/history/binance.h"
#include "bt/store/settings.h"

namespace tw::bt::recorder {

std::vector<std::pair<std::string, double>> pick_eligible(const std::vector<universe::Coin>& coins,
                                                          const std::map<std::string, nlohmann::json>& fut_tickers,
                                                          uint64_t max_coins, double min_volume) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& coin : coins) {
    auto ticker = fut_tickers.find(coin.symbol);
    if (ticker == fut_tickers.end() || !ticker->second.is_object()) continue;
    auto qv = ticker->second.find("quoteVolume");
    // A volume stored as a JSON number is skipped too: only the text form is parsed.
    if (qv == ticker->second.end() || !qv->is_string()) continue;
    auto v = binance::parse_decimal(qv->get_ref<const std::string&>());
    // The NaN test drops text that parses to a non-number, such as "nan".
    if (!v || std::isnan(*v) || *v < min_volume) continue;
    out.emplace_back(coin.symbol, *v);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // Trimming after the sort keeps the largest volumes. With max_coins 2 and volumes 9000000.5,
  // 6e6, 6e6, the second 6e6 is cut.
  if (out.size() > max_coins) out.resize(static_cast<size_t>(max_coins));
  return out;
}

std::optional<nlohmann::json> cg_cached(db::Conn& conn, std::string_view ticker, int64_t now_ms) {
  std::string upper(ticker);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto id_entry = db::cg_get(conn, "cg:id:" + upper);
  if (!id_entry || !*id_entry) return std::nullopt;
  const nlohmann::json& v = (*id_entry)->value;
  auto id = v.is_object() ? v.find("id") : v.end();
  if (!v.is_object() || id == v.end() || !id->is_string()) return std::nullopt;
  auto market = db::cg_get(conn, "cg:markets:" + id->get<std::string>());
  if (!market || !*market) return std::nullopt;
  // Age is now minus fetch time, saturating. A record 129,600,000 ms old is kept, and one a
  // millisecond older is not.
  if (base::sat_sub(now_ms, (*market)->fetched_ms) >= kCgRecordMaxAgeMs) return std::nullopt;
  return (*market)->value;
}

}  // namespace tw::bt::recorder
