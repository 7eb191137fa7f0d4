/*
 * Gathers one ticker's figures into a `Data` record and runs the analysis job over a list of
 * tickers. `analyze_ticker` derives the perpetual, and `analyze_symbol` fetches the Binance
 * figures, technicals, CoinGecko entry and weekly volume at once. It then merges the Binance
 * parts, lays the CoinGecko entry over them and computes ratios. CoinGecko entries go through a
 * mutex-guarded, process-wide memo keyed by lower-cased ticker. `analyze_one` walks the tickers
 * one after another, updating the job before and after each. It uses `names_nothing` to refuse
 * tickers that every source answered with nothing.
 */
#include "control/analysis_job.h"

#include "control/analysis_metrics.h"
#include "control/jsfmt.h"
#include "control/report.h"
#include "control/resolve.h"
#include "control/text.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cctype>

namespace tw::control::analysis {

namespace {

using nlohmann::json;

using text::ascii_lower;
using text::ascii_upper;

}  // namespace

bool valid_ticker(std::string_view t) {
  if (t.empty() || t.size() > 32) return false;
  for (char c : t)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

std::optional<json> CoinGeckoMemo::find(const std::string& key, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  // Each lookup first drops expired entries, comparing whole seconds after truncation. With keep
  // 600000, an entry stored at 1000 is kept at now 600999 (599 s) and dropped at 601000 (600 s).
  std::erase_if(entries_, [&](const auto& kv) { return (now_ms - kv.second.first) / 1000 >= keep_ms_ / 1000; });
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second.second;
}

void CoinGeckoMemo::put(const std::string& key, int64_t now_ms, json entry) {
  std::lock_guard lock(mutex_);
  // A repeat put replaces both the entry and its stored time.
  entries_.insert_or_assign(key, std::make_pair(now_ms, std::move(entry)));
}

CoinGeckoMemo& coingecko_memo() {
  // A function-local static is built once on first use, and that initialisation is thread-safe.
  static CoinGeckoMemo memo;
  return memo;
}

std::string encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Every other byte becomes two upper-case hex digits. A space gives "%20", and byte 0xC3 gives
    // "%C3": high nibble C, low nibble 3.
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// For example, " btc " becomes "BTCUSDT".
std::string resolve_symbol(std::string_view ticker) { return ascii_upper(text::trim(ticker)) + "USDT"; }

void merge(Data& into, const Data& from) {
  // Indices 0 to 19 run from price through realized_vol_24h_pct. A field present in `from`
  // overwrites `into`, and an absent one leaves it untouched, so the later of two merges wins
  // where both have a value.
  for (size_t i = 0; i < 20; ++i) {
    const auto field = kNumberFields[i].second;
    if (from.*field) into.*field = from.*field;
  }
  if (from.funding_flip) into.funding_flip = from.funding_flip;
  if (from.ratio_extreme) into.ratio_extreme = from.ratio_extreme;
}

void apply_coingecko(Data& d, const json& entry) {
  if (!entry.is_object()) return;
  auto set = [&](const char* member, std::optional<double> Data::*field, bool only_when_absent) {
    auto it = entry.find(member);
    // A missing or null member leaves the field as it is. With `only_when_absent`, CoinGecko's
    // price and 24-hour change only fill gaps the Binance figures left.
    if (it == entry.end() || it->is_null()) return;
    if (only_when_absent && d.*field) return;
    d.*field = jsfmt::parse_float(*it);
  };
  set("market_cap", &Data::market_cap, false);
  set("current_price", &Data::price, true);
  set("price_change_percentage_24h", &Data::price_change_pct_24h, true);
  set("fully_diluted_valuation", &Data::fdv, false);
  set("circulating_supply", &Data::circulating_supply, false);
  set("total_supply", &Data::total_supply, false);
  set("max_supply", &Data::max_supply, false);
  set("ath", &Data::ath, false);
  set("ath_change_percentage", &Data::ath_change_pct, false);
  set("atl", &Data::atl, false);
  set("atl_change_percentage", &Data::atl_change_pct, false);
}

boost::asio::awaitable<std::pair<std::optional<json>, std::vector<std::string>>> coingecko_entry(Sources s,
                                                                                                std::string ticker,
                                                                                                bool* unknown) {
  // The memo key is lower-cased, so "BTC" and "btc" share one entry.
  const std::string key = ascii_lower(ticker);
  auto hit = s.memo->find(key, s.clock->steady_ms());
  if (hit) co_return std::make_pair(std::move(hit), std::vector<std::string>{});
  const std::string base = s.origins.coingecko;
  auto found = co_await s.fetch->json(base + "/api/v3/search?query=" + encode_component(ticker), s.ctx);
  // This is true only when the search answered an object whose coins array is empty. A failed
  // fetch leaves it false, so an outage never reads as an unknown coin.
  if (unknown) *unknown = found && found->is_object() && found->contains("coins") && (*found)["coins"].is_array() &&
                          (*found)["coins"].empty();
  if (!found || !found->is_object() || !found->contains("coins") || !(*found)["coins"].is_array() ||
      (*found)["coins"].empty())
    co_return std::make_pair(std::optional<json>(), std::vector<std::string>{"CoinGecko: no coin match"});
  const json& coins = (*found)["coins"];
  // The first coin whose symbol matches the ticker, ignoring case, is preferred. When none
  // matches, the search's first result is used.
  const json* coin = &coins.front();
  for (const auto& c : coins) {
    const std::string symbol = c.is_object() && c.contains("symbol") && c["symbol"].is_string() ? c["symbol"].get<std::string>() : "";
    if (ascii_lower(symbol) == key) {
      coin = &c;
      break;
    }
  }
  // A chosen coin without a usable id gives no entry and no warning.
  if (!coin->is_object() || !coin->contains("id") || !(*coin)["id"].is_string() || (*coin)["id"].get_ref<const std::string&>().empty())
    co_return std::make_pair(std::optional<json>(), std::vector<std::string>{});
  const std::string id = (*coin)["id"].get<std::string>();
  auto markets = co_await s.fetch->json(base + "/api/v3/coins/markets?vs_currency=usd&ids=" + encode_component(id), s.ctx);
  if (!markets || !markets->is_array() || markets->empty())
    co_return std::make_pair(std::optional<json>(), std::vector<std::string>{"CoinGecko market data unavailable"});
  json entry = markets->front();
  // Only a successful markets entry is remembered, so misses and failures are retried on the next
  // lookup. Its time is taken after the fetches.
  s.memo->put(key, s.clock->steady_ms(), entry);
  co_return std::make_pair(std::optional<json>(std::move(entry)), std::vector<std::string>{});
}

boost::asio::awaitable<Data> analyze_symbol(Sources s, std::string ticker, std::string symbol) {
  using namespace boost::asio::experimental::awaitable_operators;
  // CoinGecko gets the trimmed ticker as typed, while the record's ticker is upper-cased.
  const std::string trimmed(text::trim(ticker));
  Data d = Data::fresh(ascii_upper(trimmed), symbol);
  const Bases bases = Bases::of(s.origins);
  bool no_coin = false;
  // The awaitable && operator runs the four gatherings concurrently and resumes once all have
  // finished, with their results in this order.
  auto [market, technicals, coingecko, weekly] =
      co_await (get_binance_data(s.fetch, s.ctx, bases, symbol) && get_binance_technicals(s.fetch, s.ctx, bases, symbol) &&
                coingecko_entry(s, trimmed, &no_coin) && get_weekly_volume_metrics(s.fetch, s.ctx, bases, symbol));
  d.no_coin_found = no_coin;
  // Warnings are collected in the order technicals, weekly volume, market, CoinGecko.
  for (const auto* list : {&technicals.warnings, &weekly.second, &market.warnings, &coingecko.second})
    d.warnings.insert(d.warnings.end(), list->begin(), list->end());
  merge(d, market);
  // Technicals are merged after the market figures, so they win where both hold a field.
  merge(d, technicals);
  // This runs after the Binance merges, so `only_when_absent` sees whether Binance gave a price.
  if (coingecko.first) apply_coingecko(d, *coingecko.first);
  d.weekly_volume_median_usd = weekly.first;
  // Ratios come last because they read the merged fields.
  calculate_ratios(d);
  co_return d;
}

boost::asio::awaitable<Data> analyze_ticker(Sources s, std::string ticker) {
  std::string trimmed(text::trim(ticker));
  std::string symbol = resolve_symbol(trimmed);
  co_return co_await analyze_symbol(std::move(s), std::move(trimmed), std::move(symbol));
}

}  // namespace tw::control::analysis

namespace tw::control::jobs {

namespace {

// A ticker that names nothing: the listing (when it could be read) has neither of its perpetuals,
// Binance gave no ticker of any kind and CoinGecko's search answered without a coin. Sources that
// failed prove nothing, so an outage is never taken for a name that does not exist.
net::Task<bool> names_nothing(const Env& env, const fetch::Context& ctx, const std::string& ticker, const analysis::Data& d) {
  // Any Binance price or volume, a CoinGecko answer other than an empty search, or no resolver at
  // all means the ticker is not refused.
  if (d.price || d.futures_volume_usd || d.spot_volume_usd || !d.no_coin_found || !env.resolver) co_return false;
  auto listing = co_await env.resolver->listed(env.fetch, ctx, env.origins.futures);
  // A listing that could not be read proves nothing, so the ticker is kept.
  if (!listing) co_return false;
  const std::string upper = text::ascii_upper(ticker);
  for (const auto& entry : *listing)
    if (entry.symbol == upper + "USDT" || entry.symbol == "1000" + upper + "USDT") co_return false;
  co_return true;
}

}  // namespace

net::Task<void> analyze_one(std::vector<std::string> tickers, AnalysisOptions options, std::shared_ptr<Job> job, Env env,
                            fetch::Context ctx) {
  // The environment's memo is used when it has one; otherwise the process-wide memo is used.
  analysis::Sources s{env.fetch, ctx, env.origins, env.clock, env.memo ? env.memo : &analysis::coingecko_memo()};
  for (size_t i = 0; i < tickers.size(); ++i) {
    const std::string& raw = tickers[i];
    // Before each ticker, the job shows it as current, with `done` still counting only the
    // finished ones.
    job->update_active(env.emit, false, true, [&](Inner& in) {
      in.current = text::ascii_upper(raw);
      in.done = i;
    });
    nlohmann::json item;
    const std::string trimmed(text::trim(raw));
    const bool valid = analysis::valid_ticker(trimmed);
    if (!valid) {
      // An invalid ticker is reported under the raw text as typed, untrimmed.
      item = report::failed(raw, "invalid ticker");
    } else {
      std::optional<std::string> symbol;
      // The resolver runs only when the option is "auto". An empty answer falls back to the ticker
      // plus "USDT".
      if (options.resolve == "auto" && env.resolver)
        symbol = co_await env.resolver->resolve(env.fetch, ctx, env.origins.futures, trimmed, options.include_tradfi);
      analysis::Data d;
      if (symbol) d = co_await analysis::analyze_symbol(s, trimmed, *symbol);
      else d = co_await analysis::analyze_ticker(s, trimmed);
      const bool nothing = co_await names_nothing(env, ctx, trimmed, d);
      // Only the detail option "full" asks for the full item.
      item = nothing ? report::failed(trimmed, kNoSuchTicker) : report::item_with(d, options.detail == "full");
    }
    // The result is appended and `done` moves to i + 1 in the same update.
    job->update_active(env.emit, true, true, [&](Inner& in) {
      in.results.push_back(std::move(item));
      in.done = i + 1;
    });
  }
}

}  // namespace tw::control::jobs
