/*
 * Builds a run's plan from exchange data and the moves found: which perpetual contracts to scan,
 * their quote volumes, quiet control windows and per-coin groups of windows. control_windows
 * hashes the run id into per-coin seeds and into a sort key, so the same id and moves repeat the
 * same choice. group_windows then merges moves and controls by coin. The functions here only read
 * their inputs.
 */
#include "analyzer/plan.h"

#include <algorithm>
#include <cmath>

#include "base/num.h"
#include "base/symbol.h"
#include "json/json.h"

namespace tw::analyzer {

namespace {

using nlohmann::json;

constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
constexpr size_t kMaxControls = 40;
constexpr int64_t kBusyMarginMs = 2'700'000;  // 45 minutes on either side of a move
constexpr int64_t kControlLeadMs = 3'600'000;  // the first hour of the look-back is no control time

bool text_is(const json& obj, const char* key, std::string_view want) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

// Only JSON strings are parsed; a JSON number, unparsable text or a non-finite value gives
// nothing.
std::optional<double> listed_decimal(const json& v) {
  if (!v.is_string()) return std::nullopt;
  auto d = base::parse_double(v.get_ref<const std::string&>());
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

// Only the first PRICE_FILTER counts: if it has no usable tickSize, the coin gets no tick even
// when a later filter has one.
std::optional<double> first_tick(const json& symbol) {
  auto filters = symbol.find("filters");
  if (filters == symbol.end() || !filters->is_array()) return std::nullopt;
  for (const auto& f : *filters) {
    if (!f.is_object() || !text_is(f, "filterType", "PRICE_FILTER")) continue;
    auto tick = f.find("tickSize");
    if (tick == f.end()) return std::nullopt;
    return listed_decimal(*tick);
  }
  return std::nullopt;
}

// Mixes the run hash with the window start and then with each symbol byte, giving a sort key that
// shuffles windows the same way for the same run id.
uint64_t order_key(uint64_t h, const ControlWindow& c) {
  uint64_t k = h ^ static_cast<uint64_t>(c.start);
  for (unsigned char b : c.symbol) k = (k ^ b) * kFnvPrime;
  return k;
}

}  // namespace

std::vector<Coin> universe(const json& exchange_info) {
  std::vector<Coin> out;
  if (!exchange_info.is_object()) return out;
  auto symbols = exchange_info.find("symbols");
  if (symbols == exchange_info.end() || !symbols->is_array()) return out;
  for (const auto& s : *symbols) {
    if (!s.is_object()) continue;
    if (!text_is(s, "status", "TRADING") || !text_is(s, "contractType", "PERPETUAL") || !text_is(s, "quoteAsset", "USDT"))
      continue;
    auto tick = first_tick(s);
    auto name = s.find("symbol");
    if (!tick || name == s.end() || !name->is_string()) continue;
    const std::string& symbol = name->get_ref<const std::string&>();
    // The symbol goes into addresses and file names.
    if (!base::valid_symbol(symbol)) continue;
    out.push_back({symbol, *tick});
  }
  return out;
}

std::map<std::string, double> quote_volumes(const json& tickers) {
  std::map<std::string, double> out;
  if (!tickers.is_array()) return out;
  for (const auto& t : tickers) {
    if (!t.is_object()) continue;
    auto symbol = t.find("symbol");
    auto volume = t.find("quoteVolume");
    if (symbol == t.end() || !symbol->is_string() || volume == t.end()) continue;
    auto v = listed_decimal(*volume);
    if (!v) continue;
    out[symbol->get<std::string>()] = *v;
  }
  return out;
}

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = kFnvBasis;
  for (unsigned char b : bytes) h = (h ^ b) * kFnvPrime;
  return h;
}

std::vector<ControlWindow> control_windows(std::string_view run_id, const std::vector<CoinMove>& moves, int64_t from,
                                           int64_t to, int64_t max_minutes) {
  std::vector<ControlWindow> out;
  // This also keeps the per-coin division below from dividing by zero.
  if (moves.empty()) return out;
  // Distinct symbols in first-appearance order; a coin's index sets its seed, which is why `moves`
  // must arrive sorted.
  std::vector<std::string> coins;
  for (const auto& [coin, move] : moves)
    if (std::find(coins.begin(), coins.end(), coin.symbol) == coins.end()) coins.push_back(coin.symbol);
  const size_t target = std::min(moves.size(), kMaxControls);
  // Ceiling division spreads the target over the coins: 7 moves on 3 coins give a target of 7 and
  // per = 3, so up to 9 windows are drawn and the shuffle below keeps 7.
  const size_t per = std::max<size_t>(1, (target + coins.size() - 1) / coins.size());
  const uint64_t h = fnv1a64(run_id);
  for (size_t i = 0; i < coins.size(); ++i) {
    const uint64_t seed = h ^ ((static_cast<uint64_t>(i) + 1) * kGolden);
    std::vector<std::pair<int64_t, int64_t>> busy;
    for (const auto& [coin, move] : moves)
      if (coin.symbol == coins[i]) busy.emplace_back(move.start - kBusyMarginMs, move.end + kBusyMarginMs);
    // Candidates start an hour after `from` and are max_minutes long.
    for (int64_t t : detect::pick_quiet(seed, per, from + kControlLeadMs, to, max_minutes * 60'000, busy))
      out.push_back({coins[i], t});
  }
  std::stable_sort(out.begin(), out.end(),
                   [h](const ControlWindow& a, const ControlWindow& b) { return order_key(h, a) < order_key(h, b); });
  // The deterministic shuffle decides which coins lose windows when the draw exceeds the target.
  if (out.size() > target) out.resize(target);
  return out;
}

std::vector<CoinGroup> group_windows(const std::vector<CoinMove>& moves, const std::vector<ControlWindow>& controls,
                                     const std::vector<Coin>& coins) {
  std::vector<CoinGroup> groups;
  // This lookup is linear and appends a new group on first sight; the returned reference is used
  // at once, before any later push_back can move the vector.
  const auto group_of = [&groups](const Coin& coin) -> CoinGroup& {
    for (auto& g : groups)
      if (g.coin.symbol == coin.symbol) return g;
    groups.push_back({coin, {}});
    return groups.back();
  };
  for (const auto& [coin, move] : moves) group_of(coin).windows.push_back({move.start, move});
  for (const auto& c : controls) {
    auto coin = std::find_if(coins.begin(), coins.end(), [&](const Coin& k) { return k.symbol == c.symbol; });
    if (coin == coins.end()) continue;
    // Control windows carry no move, which is how later code tells them apart from move windows.
    group_of(*coin).windows.push_back({c.start, std::nullopt});
  }
  std::stable_sort(groups.begin(), groups.end(), [](const CoinGroup& a, const CoinGroup& b) {
    if (a.windows.size() != b.windows.size()) return a.windows.size() < b.windows.size();
    return a.coin.symbol < b.coin.symbol;
  });
  return groups;
}

// The list is built once, on the first call, and shared by every run.
const std::vector<std::string>& run_notes() {
  static const std::vector<std::string> notes = {
      "Market cap and FDV are today's values (CoinGecko), not the value at the time of the move.",
      "Onchain alerts exist only for the time Tarnwick's onchain watcher was running (it runs while an Overview tab is "
      "open).",
      "Footprint signals are rebuilt from Binance perp aggTrades only (the chart may also mix other venues), with 60 "
      "minutes of warm-up.",
      "Features are measured in the 30 minutes before the start; control windows are random 30-minute stretches of the "
      "same coins with no move.",
  };
  return notes;
}

}  // namespace tw::analyzer
