/*
 * Maps the USDT perpetuals that the market feed lists to token contracts on EVM chains and Solana,
 * and gives each one CoinGecko market figures and on-chain decimals. mapper loops over
 * mapper_cycle, and each cycle returns how long to sleep before the next. A cycle loads the coin
 * list (from the store, or fetched and slimmed during a SAX parse), then the markets pages, and
 * then either refreshes the figures of the current map or rebuilds it through candidates,
 * fill_decimals, sol_decimals and set_tokens. All steps share the Mapper: host supplies the clock,
 * store and blocking runtime, market supplies the perpetuals, state holds the published map and
 * status, and last_full_ms decides between rebuild and refresh.
 */
#include "feeds/onchain/mapper.h"

#include "base/clock.h"
#include "base/endpoints.h"
#include "base/json.h"
#include "base/log.h"
#include "base/num.h"
#include "feeds/base_of.h"
#include "feeds/host.h"
#include "feeds/market.h"
#include "feeds/onchain/decode.h"
#include "net/http.h"
#include "net/sleep.h"
#include "store/db.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

namespace tw::feeds::onchain {

namespace {

using nlohmann::json;

// The log target; the tests match lines such as "INFO tarnwick::feeds::onchain onchain: ...".
constexpr std::string_view kLog = "tarnwick::feeds::onchain";
// Checked against the raw body before SAX parsing, so a deeply nested list is refused before
// Slimmer's container stack grows with it.
constexpr size_t kMaxNesting = 64;

// ASCII-only upper-casing, so "pepe" becomes "PEPE" and any non-ASCII byte passes through
// unchanged.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

// ASCII letters and digits only; slim_coin uses it to accept Solana mints.
bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Missing, null or string fields count as 0, so a row without a market cap still loads, with zero
// figures.
double number(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// Returns a shared static null for a non-object or an absent key, so lookups can chain
// (sol_decimals nests four of them) without checks; a found result is a reference into v and lives
// only as long as v.
const json& member(const json& v, std::string_view key) {
  static const json none;
  if (!v.is_object()) return none;
  auto it = v.find(key);
  return it == v.end() ? none : *it;
}

// With an empty reason phrase the standard one is filled in, so status 429 reads "429 Too Many
// Requests", as the markets test expects.
std::string status_text(const net::HttpResponse& r) {
  const std::string reason = r.reason.empty() ? std::string(net::standard_reason(r.status)) : r.reason;
  return fmt::format("{} {}", r.status, reason);
}

// The key is taken by value so the lambda's reference to it stays valid while the coroutine is
// suspended at the co_await.
net::Task<std::optional<std::string>> kv_read(Mapper& m, std::string key) {
  store::Db& db = m.host->db();
  std::optional<std::string> out = co_await m.host->runtime().blocking([&] { return db.kv_get(key); });
  co_return out;
}

// The result of kv_set is discarded, so a failed write only shows up later as a cache miss.
net::Task<void> kv_write(Mapper& m, std::string key, std::string value) {
  store::Db& db = m.host->db();
  co_await m.host->runtime().blocking([&] { (void)db.kv_set(key, value); });
}

// Fails without sending anything when the link has no HTTP client; otherwise path is appended
// after "/api/v3" and the timeout comes from the config.
net::Task<Result<net::HttpResponse>> cg_get(Mapper& m, std::string path, size_t max_bytes) {
  if (!m.link.http) co_return fail("no HTTP client");
  net::HttpRequest request;
  request.url = base::endpoint("coingecko", "https://api.coingecko.com") + "/api/v3" + path;
  request.timeout = std::chrono::milliseconds(m.config.timeout_ms);
  request.max_body_bytes = max_bytes;
  Result<net::HttpResponse> got = co_await m.link.http->request(std::move(request));
  co_return got;
}

// Builds one element of the top-level array at a time, slims it and lets it go.
class Slimmer final : public json::json_sax_t {
 public:
  // Slim entries in list order; elements that are not objects or arrays, and coins without a
  // usable contract, never reach it.
  json out = json::array();
  // Set only when the outermost value opens an array.
  bool top_is_array = false;

  // Every scalar goes through value; binary data is stored as null.
  bool null() override { return value(nullptr); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(json::number_integer_t v) override { return value(v); }
  bool number_unsigned(json::number_unsigned_t v) override { return value(v); }
  bool number_float(json::number_float_t v, const json::string_t&) override { return value(v); }
  bool string(json::string_t& v) override { return value(std::move(v)); }
  bool binary(json::binary_t&) override { return value(nullptr); }
  // Held until the next value or container inside an object consumes it through add.
  bool key(json::string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool end_object() override { return close(); }
  // The outermost array only moves depth_ from 0 to 1 and builds nothing; each element's
  // containers start at depth 1.
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      top_is_array = true;
      depth_ = 1;
      return true;
    }
    return open(json::array());
  }
  // At depth 1 this closes the outermost array, leaving depth_ at 0.
  bool end_array() override {
    if (depth_ == 1) {
      depth_ = 0;
      return true;
    }
    return close();
  }
  // Returning false stops the parse and makes sax_parse report failure.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Puts v into the innermost open container, under key_ for an object or at the end for an array,
  // and returns its address. The address stays valid because nothing more is added to the parent
  // until this child closes.
  json* add(json v) {
    json* parent = stack_.back();
    if (parent->is_object()) return &((*parent)[key_] = std::move(v));
    parent->push_back(std::move(v));
    return &parent->back();
  }
  // Depth 0 is a top-level scalar, which fails the parse. Depth 1 is a bare element of the list,
  // which is skipped. Deeper values are stored in the current element.
  bool value(json v) {
    if (depth_ == 0) return false;  // the list is no array
    if (depth_ == 1) return true;   // a bare value in the list: no coin
    add(std::move(v));
    return true;
  }
  // At depth 1 the container becomes the new element_ and the base of the stack; deeper containers
  // are nested inside the innermost open one.
  bool open(json v) {
    if (depth_ == 0) return false;
    if (depth_ == 1) {
      element_ = std::move(v);
      stack_.push_back(&element_);
    } else {
      stack_.push_back(add(std::move(v)));
    }
    ++depth_;
    return true;
  }
  // When depth_ returns to 1, a whole element is complete: it is slimmed, kept only if slim_coin
  // accepts it, and reset to null. At most one coin is held in memory at a time.
  bool close() {
    --depth_;
    stack_.pop_back();
    if (depth_ == 1) {
      if (auto slim = slim_coin(element_)) out.push_back(std::move(*slim));
      element_ = nullptr;
    }
    return true;
  }

  // 0 is outside any array, 1 is inside the top-level array, and 2 or more is inside an element.
  int depth_ = 0;
  // Raw pointers to the open containers, with element_ at the bottom.
  std::vector<json*> stack_;
  json element_;
  std::string key_;
};

// A symbol counts as a dollar coin if it is USD or DAI, or has four or more characters containing
// "USD". Such a coin is dropped only when its CoinGecko price is within 0.03 of 1. So USDC at
// 0.9998 and USD1 at 1.02 are dropped, while USDX at 1.05 is kept.
bool stablecoin(const std::string& base, double price) {
  const bool named = (base.size() >= 4 && base.find("USD") != std::string::npos) || base == "USD" || base == "DAI";
  return named && std::abs(price - 1) < 0.03;
}

// The ratio is a Binance price over a CoinGecko price. Both ends are inclusive, and the upper end
// is about 1/0.6.
bool in_band(double ratio) { return ratio >= 0.6 && ratio <= 1.67; }

// A decimals cache: address -> unsigned 32-bit; anything else makes the whole text unreadable.
std::map<std::string, uint32_t> parse_decimals(const std::optional<std::string>& text) {
  // No stored text, or text that is not a JSON object, gives an empty map, so fill_decimals and
  // sol_decimals query every token again.
  if (!text) return {};
  auto parsed = base::parse_json(*text);
  if (!parsed || !parsed->is_object()) return {};
  std::map<std::string, uint32_t> out;
  for (const auto& [address, v] : parsed->items()) {
    // One negative, fractional or over-32-bit value discards every cached entry, not only that
    // one.
    if (!v.is_number_unsigned() || v.get<uint64_t>() > UINT32_MAX) return {};
    out[address] = static_cast<uint32_t>(v.get<uint64_t>());
  }
  return out;
}

// Writes the same address-to-number object that parse_decimals reads back.
std::string decimals_text(const std::map<std::string, uint32_t>& decimals) {
  json out = json::object();
  for (const auto& [address, d] : decimals) out[address] = d;
  return out.dump();
}

// Tokens whose address has no known decimals are erased, so a token whose decimals could not be
// read leaves this mapping. The others get their decimals set.
void keep_with_decimals(std::map<std::string, Candidate>& tokens, const std::map<std::string, uint32_t>& decimals) {
  for (auto it = tokens.begin(); it != tokens.end();) {
    auto d = decimals.find(it->first);
    if (d == decimals.end()) {
      it = tokens.erase(it);
    } else {
      it->second.token.decimals = d->second;
      ++it;
    }
  }
}

}  // namespace

// Keeps each chain_table platform address that is 42 characters and starts with "0x", stored
// lower-cased under the chain key. The Solana mint is kept as given when it is 32 to 44
// alphanumerics. A coin with no kept address yields nothing. The symbol is upper-cased, or "" when
// it is not a string.
std::optional<json> slim_coin(const json& entry) {
  const json& platforms = member(entry, "platforms");
  json p = json::object();
  for (const ChainDef& chain : chain_table()) {
    const json& address = member(platforms, chain.cg_platform);
    if (address.is_string()) {
      const std::string& a = address.get_ref<const std::string&>();
      if (a.size() == 42 && a.starts_with("0x")) p[std::string(chain.key)] = ascii_lower(a);
    }
  }
  const json& mint = member(platforms, "solana");
  if (mint.is_string()) {
    const std::string& a = mint.get_ref<const std::string&>();
    if (a.size() >= 32 && a.size() <= 44 && std::ranges::all_of(a, alnum)) p["sol"] = a;
  }
  if (p.empty()) return std::nullopt;
  const json& symbol = member(entry, "symbol");
  return json{{"id", member(entry, "id")}, {"p", std::move(p)}, {"s", symbol.is_string() ? upper(symbol.get<std::string>()) : ""}};
}

Result<json> slim_coin_list(std::string_view body) {
  if (base::json_nests_deeper_than(body, kMaxNesting)) return fail("the coin list nests too deep");
  Slimmer slimmer;
  // A top-level scalar or object is refused by the handler and ends up here too.
  if (!json::sax_parse(body, &slimmer)) return fail("the coin list is not JSON");
  if (!slimmer.top_is_array) return fail("the coin list is not an array");
  return std::move(slimmer.out);
}

// A readable cache is used while it is younger than list_max_age_ms. A missing, non-integer or
// out-of-range "ts" is treated as 0, which makes the entry as old as the clock value. Otherwise up
// to list_attempts fetches run. Attempt k waits list_retry_ms times k, so with the defaults that
// is 30, 60 and 90 s before attempts 2 to 4.
net::Task<std::optional<json>> cg_list(Mapper& m) {
  const std::optional<std::string> cached = co_await kv_read(m, std::string(kCoinListKey));
  if (cached) {
    auto parsed = base::parse_json(*cached);
    if (parsed) {
      const json& ts = member(*parsed, "ts");
      int64_t at = 0;
      if (ts.is_number_integer() && !(ts.is_number_unsigned() && ts.get<uint64_t>() > INT64_MAX)) at = ts.get<int64_t>();
      // The comparison is strict, so a list exactly 86,400,000 ms old is fetched again.
      if (m.host->clock().now_ms() - at < m.config.list_max_age_ms) co_return member(*parsed, "list");
    }
  }
  for (int attempt = 0; attempt < m.config.list_attempts; ++attempt) {
    if (attempt > 0) co_await net::sleep_for(m.host->clock(), m.config.list_retry_ms * attempt);
    Result<net::HttpResponse> got = co_await cg_get(m, "/coins/list?include_platform=true", m.config.list_max_bytes);
    if (!got) continue;  // an answer over the cap too
    if (got->status < 200 || got->status > 299) {
      TW_LOG_WARN(kLog, "onchain: CoinGecko coin list: HTTP {}", status_text(*got));
      continue;
    }
    Result<json> slim = slim_coin_list(got->body);
    if (!slim) continue;
    // Stored together with its fetch time, so the next read can judge its age.
    json stored = {{"list", *slim}, {"ts", m.host->clock().now_ms()}};
    co_await kv_write(m, std::string(kCoinListKey), stored.dump());
    store::Db& db = m.host->db();
    // Deletes the entry kept under the older key once the new one is written.
    co_await m.host->runtime().blocking([&] { db.kv_del(kOldCoinListKey); });
    co_return std::move(*slim);
  }
  co_return std::nullopt;
}

// Reads pages 1 to pages in market-cap order. A 429 gets a single retry after rate_limit_ms. A
// transport error or a non-2xx answer stops the paging but keeps the rows already read. A page
// body that is not a JSON array adds nothing, and paging goes on. The pause runs after every page,
// the last one included.
net::Task<MarketRows> cg_markets(Mapper& m) {
  MarketRows rows;
  for (int page = 1; page <= m.config.pages; ++page) {
    const std::string path = fmt::format("/coins/markets?vs_currency=usd&order=market_cap_desc&per_page={}&page={}",
                                         m.config.per_page, page);
    Result<net::HttpResponse> got = co_await cg_get(m, path, 0);
    if (got && got->status == 429) {
      co_await net::sleep_for(m.host->clock(), m.config.rate_limit_ms);
      got = co_await cg_get(m, path, 0);
    }
    if (!got) {
      TW_LOG_WARN(kLog, "onchain: CoinGecko markets: {}", got.error().message);
      break;
    }
    if (got->status < 200 || got->status > 299) {
      TW_LOG_WARN(kLog, "onchain: CoinGecko markets page {}: HTTP {}", page, status_text(*got));
      break;
    }
    auto parsed = base::parse_json(got->body);
    if (parsed && parsed->is_array()) {
      for (const json& coin : *parsed) {
        const json& id = member(coin, "id");
        const json& symbol = member(coin, "symbol");
        if (!id.is_string() || !symbol.is_string()) continue;
        // Keyed by coin id, so a coin seen on two pages keeps its later row.
        rows[id.get<std::string>()] = {upper(symbol.get<std::string>()), number(member(coin, "market_cap")),
                                       number(member(coin, "total_volume")), number(member(coin, "current_price"))};
      }
    }
    co_await net::sleep_for(m.host->clock(), m.config.page_pause_ms);
  }
  co_return rows;
}

// The stem is the symbol minus its final four characters, so "1000PEPEUSDT" gives "1000PEPE".
// Symbols listed in tradfi are skipped.
std::vector<Perp> perpetuals(market::Market& market) {
  return market.with_detector([](market::Detector& d) {
    std::vector<Perp> out;
    for (const auto& [symbol, tick] : d.ticks) {
      if (d.tradfi.contains(symbol) || !symbol.ends_with("USDT")) continue;
      out.push_back({symbol.substr(0, symbol.size() - 4), symbol, tick.price});
    }
    return out;
  });
}

// Groups coins by slim symbol, with "" for a missing one. For each perpetual, base_of turns the
// stem into a base and a multiplier. The namesake with the largest market cap is chosen, and its
// price must then agree with the perpetual's. Each contract of that coin becomes a candidate with
// decimals 0. A contract reached by two perpetuals keeps the later one.
Candidates candidates(const json& coins, const std::vector<Perp>& perps, const MarketRows& rows) {
  std::map<std::string, std::vector<const json*>> by_symbol;
  if (coins.is_array()) {
    for (const json& coin : coins) {
      const json& s = member(coin, "s");
      by_symbol[s.is_string() ? s.get<std::string>() : ""].push_back(&coin);
    }
  }
  Candidates out;
  for (const Perp& perp : perps) {
    const auto [base, mult] = base_of(perp.stem);
    auto found = by_symbol.find(base);
    if (found == by_symbol.end()) continue;
    const json* chosen = nullptr;
    double best = 0;
    for (const json* coin : found->second) {
      const json& id = member(*coin, "id");
      auto row = id.is_string() ? rows.find(id.get<std::string>()) : rows.end();
      const double score = row == rows.end() ? -1 : row->second.mcap;
      // The first namesake is taken whatever its score. Coins without a row score -1, and ties go
      // to the later coin.
      if (!chosen || score >= best) {
        chosen = coin;
        best = score;
      }
    }
    const json& id_value = member(*chosen, "id");
    const std::string id = id_value.is_string() ? id_value.get<std::string>() : "";
    auto row = rows.find(id);
    // A chosen coin without a market row yields no candidate.
    if (row == rows.end()) continue;
    // The perpetual's price is divided by the multiplier to give a per-coin price. For example,
    // 1000PEPEUSDT at 0.012 with multiplier 1000 gives 0.000012, against 0.0000118 the ratio is
    // about 1.017, and it is kept.
    const double binance = perp.last / mult;
    const double gecko = row->second.price;
    if (!(binance > 0 && gecko > 0 && in_band(binance / gecko))) {
      TW_LOG_INFO(kLog, "onchain: {} skipped, CoinGecko '{}' price {} vs Binance {}", perp.symbol, id,
                  base::shortest_decimal(gecko), base::shortest_decimal(binance));
      continue;
    }
    if (stablecoin(base, gecko)) continue;
    for (const auto& [chain, address] : member(*chosen, "p").items()) {
      if (!address.is_string()) continue;
      Token t{perp.symbol, mult, row->second.mcap, row->second.vol, gecko, 0};
      out[chain][address.get<std::string>()] = {std::move(t), id};
    }
  }
  return out;
}

// Picks, for each symbol, the row with the largest market cap. Each token's symbol is reduced to
// its base, and the figures are replaced only when the stored price and the new price are in band.
// For example, 0.00001 against 0.000012 gives about 0.83, so the token updates, while 2 against 4
// gives 0.5, so it is kept as it was.
void refresh_figures(TokenMap& tokens, const MarketRows& rows) {
  struct Figures {
    double mcap = 0, vol = 0, price = 0;
  };
  std::map<std::string, Figures> by_symbol;
  for (const auto& [id, row] : rows) {
    Figures& f = by_symbol[row.symbol];
    if (row.mcap > f.mcap) f = {row.mcap, row.vol, row.price};
  }
  for (auto& [chain, contracts] : tokens) {
    for (auto& [address, token] : contracts) {
      std::string_view stem = token.symbol;
      while (stem.ends_with("USDT")) stem.remove_suffix(4);
      auto found = by_symbol.find(base_of(stem).first);
      if (found == by_symbol.end()) continue;
      const Figures& f = found->second;
      if (token.price > 0 && f.price > 0 && in_band(token.price / f.price)) {
        token.mcap = f.mcap;
        token.vol = f.vol;
        token.price = f.price;
      }
    }
  }
}

// Each call's id is its index, so answers are matched by id in any order. Answers with a
// non-unsigned or out-of-range id, or a null or absent result, leave their slot empty. A transport
// failure or a body that is not an array gives a vector of the same size, all empty.
net::Task<std::vector<std::optional<json>>> rpc_batch(RpcLink link, std::string url,
                                                      std::vector<std::pair<std::string, json>> calls) {
  std::vector<std::optional<json>> out(calls.size());
  if (!link.http || calls.empty()) co_return out;
  json body = json::array();
  for (size_t i = 0; i < calls.size(); ++i)
    body.push_back({{"id", i}, {"jsonrpc", "2.0"}, {"method", calls[i].first}, {"params", calls[i].second}});
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.add("Content-Type", "application/json");
  request.body = body.dump();
  request.timeout = std::chrono::milliseconds(link.timings.timeout_ms);
  Result<net::HttpResponse> got = co_await link.http->request(std::move(request));
  if (!got) co_return out;
  auto parsed = base::parse_json(got->body);
  if (!parsed || !parsed->is_array()) co_return out;
  for (const json& answer : *parsed) {
    const json& id = member(answer, "id");
    if (!id.is_number_unsigned() || id.get<uint64_t>() >= calls.size()) continue;
    const json& result = member(answer, "result");
    if (!result.is_null()) out[id.get<uint64_t>()] = result;
  }
  co_return out;
}

// Cached decimals are read under "onchain_dec_" plus the chain key. Only the uncached addresses
// are queried, in batches of dec_batch, so 85 addresses with a batch of 40 go as 40, 40 and 5. The
// endpoints are tried in order for each batch.
net::Task<void> fill_decimals(Mapper& m, const ChainDef& chain, std::vector<Endpoint> endpoints,
                              std::map<std::string, Candidate>& tokens) {
  const std::string key = "onchain_dec_" + std::string(chain.key);
  const std::optional<std::string> stored = co_await kv_read(m, key);
  std::map<std::string, uint32_t> decimals = parse_decimals(stored);
  std::vector<std::string> missing;
  for (const auto& [address, c] : tokens) {
    if (!decimals.contains(address)) missing.push_back(address);
  }
  // Keeps the step at least 1 so the loop always advances.
  const size_t batch = std::max<size_t>(m.config.dec_batch, 1);
  for (size_t from = 0; from < missing.size(); from += batch) {
    const size_t to = std::min(missing.size(), from + batch);
    std::vector<std::pair<std::string, json>> calls;
    for (size_t i = from; i < to; ++i)
      calls.emplace_back("eth_call", json::array({{{"data", "0x313ce567"}, {"to", missing[i]}}, "latest"}));
    std::vector<std::optional<json>> results(calls.size());
    for (const Endpoint& endpoint : endpoints) {
      std::vector<std::optional<json>> got = co_await rpc_batch(m.link, endpoint.url, calls);
      // An endpoint that answers nothing usable counts as failed and the next one is tried. If all
      // of them fail, the batch keeps its all-empty results.
      if (std::ranges::any_of(got, [](const auto& r) { return r.has_value(); })) {
        results = std::move(got);
        break;
      }
    }
    for (size_t i = 0; i < results.size(); ++i) {
      if (!results[i] || !results[i]->is_string()) continue;
      const double d = hex_f64(results[i]->get<std::string>());
      // Accepts 1 to 36. A result of 0, or one above 36, is not cached, so that token is queried
      // again at the next full mapping.
      if (d > 0 && d <= 36) decimals[missing[from + i]] = static_cast<uint32_t>(d);
    }
    co_await net::sleep_for(m.host->clock(), m.config.dec_pause_ms);
  }
  // Written even when nothing new was learned; tokens left without decimals are then dropped.
  co_await kv_write(m, key, decimals_text(decimals));
  keep_with_decimals(tokens, decimals);
}

// Mints without cached decimals are read in one sol_multi call to the public endpoint, and the
// results are matched to missing by index. Unlike fill_decimals, 0 decimals is accepted here. The
// cache is written only when something was queried.
net::Task<void> sol_decimals(Mapper& m, std::map<std::string, Candidate>& tokens) {
  const std::string key = "onchain_dec_sol";
  const std::optional<std::string> stored = co_await kv_read(m, key);
  std::map<std::string, uint32_t> decimals = parse_decimals(stored);
  std::vector<std::string> missing;
  for (const auto& [mint, c] : tokens) {
    if (!decimals.contains(mint)) missing.push_back(mint);
  }
  if (!missing.empty()) {
    std::vector<Endpoint> endpoints;
    endpoints.push_back(sol_public_url());
    std::optional<std::vector<json>> values = co_await sol_multi(m.link, std::move(endpoints), missing);
    if (values) {
      for (size_t i = 0; i < missing.size() && i < values->size(); ++i) {
        const json& d = member(member(member(member((*values)[i], "data"), "parsed"), "info"), "decimals");
        if (d.is_number_unsigned() && d.get<uint64_t>() <= UINT32_MAX) decimals[missing[i]] = static_cast<uint32_t>(d.get<uint64_t>());
      }
    }
    co_await kv_write(m, key, decimals_text(decimals));
  }
  keep_with_decimals(tokens, decimals);
}

namespace {

// The mapping from a coin list and market rows, decimals included; replaces the map in one go.
net::Task<void> map_tokens(Mapper& m, const json& coins, const MarketRows& rows) {
  // Chains are filled in chain_table order, then Solana. The whole result replaces the published
  // map at once, and only then is last_full_ms stamped.
  Candidates found = candidates(coins, perpetuals(*m.market), rows);
  const std::string alchemy_key = m.state->cfg().alchemy_key;
  for (const ChainDef& chain : chain_table()) {
    auto it = found.find(std::string(chain.key));
    if (it == found.end()) continue;
    co_await fill_decimals(m, chain, rpc_urls(chain, alchemy_key), it->second);
  }
  if (auto it = found.find("sol"); it != found.end()) co_await sol_decimals(m, it->second);
  TokenMap tokens;
  for (auto& [chain, contracts] : found) {
    auto& out = tokens[chain];
    for (auto& [address, c] : contracts) out.emplace(address, std::move(c.token));
  }
  m.state->set_tokens(std::move(tokens));
  m.last_full_ms = m.host->clock().now_ms();
}

}  // namespace

// Returns retry_ms when the coin list or the market rows are missing, or when no token ends up
// watched. Returns steady_ms when at least one token is watched.
net::Task<int64_t> mapper_cycle(Mapper& m) {
  m.state->set_status("map", false, "loading the CoinGecko coin list");
  std::optional<json> listed = co_await cg_list(m);
  if (!listed) {
    m.state->set_status("map", false, "CoinGecko coin list unavailable, retrying");
    co_return m.config.retry_ms;
  }
  co_await net::sleep_for(m.host->clock(), m.config.after_list_ms);
  m.state->set_status("map", false, "loading CoinGecko market data");
  MarketRows rows = co_await cg_markets(m);
  if (rows.empty()) {
    m.state->set_status("map", false, "CoinGecko did not answer, retrying");
    co_return m.config.retry_ms;
  }
  const int64_t now = m.host->clock().now_ms();
  const bool watching = !m.state->tokens().empty();
  // A rebuild happens when the last one is older than remap_after_ms, or whenever the map is
  // empty, whatever last_full_ms says.
  if (now - m.last_full_ms <= m.config.remap_after_ms && watching) {
    m.state->with_tokens([&](TokenMap& tokens) { refresh_figures(tokens, rows); });
  } else {
    // The list comes from the cache written a moment ago.
    std::optional<json> coins = co_await cg_list(m);
    if (coins) co_await map_tokens(m, *coins, rows);
  }
  std::vector<std::string> items;
  size_t total = 0;
  m.state->with_tokens([&](TokenMap& tokens) {
    for (const auto& [chain, contracts] : tokens) {
      items.push_back(fmt::format("{} on {}", contracts.size(), chain_name(chain)));
      total += contracts.size();
    }
  });
  if (total > 0) {
    const std::string joined = fmt::format("{}", fmt::join(items, ", "));
    m.state->set_status("map", true, "watching tokens: " + joined);
    TW_LOG_INFO(kLog, "onchain: watching {}", joined);
    co_return m.config.steady_ms;
  }
  m.state->set_status("map", false, "no tokens mapped yet, retrying");
  // Cleared so the next cycle rebuilds in full instead of refreshing an empty map.
  m.last_full_ms = 0;
  co_return m.config.retry_ms;
}

// Takes the Mapper by value, so the coroutine frame owns it. It waits at most data_looks times
// look_ms (60 s by default) for market data and starts anyway after that.
net::Task<void> mapper(Mapper m) {
  for (int look = 0; look < m.config.data_looks && !m.market->data_arrived(); ++look)
    co_await net::sleep_for(m.host->clock(), m.config.look_ms);
  m.last_full_ms = 0;
  for (;;) {
    const int64_t wait = co_await mapper_cycle(m);
    co_await net::sleep_for(m.host->clock(), wait);
  }
}

}  // namespace tw::feeds::onchain
