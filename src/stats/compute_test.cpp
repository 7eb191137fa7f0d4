/*
 * Runs compute and the coin lookup end to end against fake Binance and CoinGecko servers, a real
 * database in a temporary directory, and a FakeSources that keeps the live-side state in memory on
 * a virtual clock. The fixture serves recorded Binance answers reshaped for the futures endpoints,
 * hourly and daily klines with chosen closes and volumes, and a Bitcoin coin, so rows can be
 * checked against hand-worked numbers. Other tests cover absent sources, traditional symbols, the
 * card and coin caches, the positioning fallbacks, coin choice, id encoding and symbol checking.
 */
#include "stats/compute.h"

#include "fakes/binance_fake.h"
#include "fakes/coingecko_fake.h"
#include "reliability/limiter.h"
#include "stats/coingecko.h"
#include "store/db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include "fakes/temp_dir.h"
#include "json/json.h"

namespace tw::stats {
namespace {

using fakes::HttpReply;
using nlohmann::json;
using reliability::Prio;
using types::ExchangeId;

// A fixed virtual start time in ms. Every record and fake kline is placed relative to it, and a
// card built before the clock moves has it as its ts.
constexpr int64_t kStart = 1'710'000'000'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 86'400'000;

using TempDir = tw::fakes::TempDir;

// The live side as the card sees it: latest-value maps, the result cache and the classification in
// memory; a real gateway and database.
class FakeSources final : public Sources {
 public:
  // A real REST gateway and the given database. The gateway gets the system clock, while every
  // Sources caller reads clock_.
  FakeSources(net::Runtime& rt, std::shared_ptr<store::Db> db, StatsConfig config)
      : rt_(rt), rest_(*reliability::Rest::create({}, base::system_clock())), db_(std::move(db)),
        config_(std::move(config)) {}

  // Starts at kStart and moves only when a test advances it, so cache ages are exact.
  base::VirtualClock clock_{kStart};
  // The runtime has two workers, so the overrides may run on either; this mutex guards the maps
  // below.
  std::mutex mutex;
  std::vector<types::OiPoint> oi;
  std::map<std::string, adapters::Positioning> positions;
  std::map<std::string, CachedValue> cache;
  std::map<std::string, std::string> classes;
  // What fetch_positioning returns. By default it is a failure, so a test that does not set it
  // gets no fetched record.
  std::function<Result<std::optional<adapters::Positioning>>()> positioning_answer = [] {
    return Result<std::optional<adapters::Positioning>>(std::unexpected(Error("HTTP 404 for positioning")));
  };
  // Counts fetch calls, which tells a fresh cached record apart from a fetch.
  std::atomic<int> positioning_calls{0};
  std::map<std::string, Result<double>> intervals;  // hours between settlements; 8 when not named

  base::Clock& clock() override { return clock_; }
  net::Runtime& runtime() override { return rt_; }
  reliability::Rest& rest() override { return *rest_; }
  store::Db& db() override { return *db_; }
  net::Task<Result<double>> funding_interval_h(std::string symbol, Prio) override {
    std::lock_guard lock(mutex);
    auto it = intervals.find(symbol);
    // A stored error result is handed back as it is and stands for an unknown interval.
    co_return it == intervals.end() ? Result<double>(8.0) : it->second;
  }
  net::Task<Result<std::optional<adapters::Positioning>>> fetch_positioning(std::string, Prio) override {
    ++positioning_calls;
    co_return positioning_answer();
  }
  // Every point held for the symbol, one per venue in these tests.
  std::vector<types::OiPoint> latest_oi(std::string_view symbol) override {
    std::lock_guard lock(mutex);
    std::vector<types::OiPoint> out;
    for (const auto& p : oi)
      if (p.symbol == symbol) out.push_back(p);
    return out;
  }
  std::optional<adapters::Positioning> latest_positioning(std::string_view symbol) override {
    std::lock_guard lock(mutex);
    auto it = positions.find(std::string(symbol));
    if (it == positions.end()) return std::nullopt;
    return it->second;
  }
  void set_latest_positioning(std::string_view symbol, const adapters::Positioning& record) override {
    std::lock_guard lock(mutex);
    positions[std::string(symbol)] = record;
  }
  std::optional<CachedValue> cached(std::string_view key) override {
    std::lock_guard lock(mutex);
    auto it = cache.find(std::string(key));
    if (it == cache.end()) return std::nullopt;
    return it->second;
  }
  void put_cached(std::string_view key, CachedValue value) override {
    std::lock_guard lock(mutex);
    cache[std::string(key)] = std::move(value);
  }
  // A symbol has a class only when a test puts it in classes; every other symbol counts as crypto.
  net::Task<std::optional<std::string>> traditional_class(std::string symbol, Prio) override {
    std::optional<std::string> out;
    {
      std::lock_guard lock(mutex);
      if (auto it = classes.find(symbol); it != classes.end()) out = it->second;
    }
    co_return out;
  }
  StatsConfig config() const override { return config_; }

 private:
  net::Runtime& rt_;
  std::shared_ptr<reliability::Rest> rest_;
  std::shared_ptr<store::Db> db_;
  StatsConfig config_;
};

// A record with a chosen global ratio. The top-position 1.2, top-account 1.5 and taker 1.05 ratios
// are fixed, so divergence is ln(global / 1.2).
adapters::Positioning record(int64_t ts, double global) {
  adapters::Positioning p;
  p.ts = ts;
  p.global_account_ls = global;
  p.top_position_ls = 1.2;
  p.top_account_ls = 1.5;
  p.taker_buy_sell = 1.05;
  return p;
}

// Kline rows shaped after the recorded USD-M klines: closes 100, 101, ... and quote volumes given.
std::string klines(size_t n, int64_t step_ms, const std::function<double(size_t)>& quote_volume) {
  // The first recorded row is the template, so fields not set here keep their recorded shape.
  const json templ = json::parse(fakes::fixture("binance/rest_ohlcv_usdm.json")).at(0);
  json rows = json::array();
  for (size_t i = 0; i < n; ++i) {
    json row = templ;
    // Open times end one step before kStart: row i opens (n - i) steps earlier.
    row[0] = kStart - static_cast<int64_t>(n - i) * step_ms;
    // Closes rise by one per row. With no falling close, the RSI of the hourly closes is 100.
    row[4] = std::to_string(100 + i);
    // Index 7 of a Binance kline is the quote asset volume.
    row[7] = std::to_string(quote_volume(i));
    rows.push_back(std::move(row));
  }
  return rows.dump();
}

// The futures 24 h ticker has no recording of its own; it carries the recorded spot ticker's fields
// without the spot-only book fields.
std::string futures_ticker() {
  // Starts from the spot recording; the three fields set below are the ones the card reads from
  // the futures ticker.
  json t = json::parse(fakes::fixture("binance/rest_ticker_24hr_spot.json"));
  for (const char* spot_only : {"prevClosePrice", "bidPrice", "bidQty", "askPrice", "askQty"}) t.erase(spot_only);
  t["lastPrice"] = "71000.50";
  t["priceChangePercent"] = "-2.000";
  // A quote volume of 1e10 over the daily median of 4e9 gives the volume ratio 2.5.
  t["quoteVolume"] = "10000000000.00";
  return t.dump();
}

class StatsCompute : public ::testing::Test {
 protected:
  TempDir dir;
  net::Runtime rt{{.workers = 2}};
  fakes::BinanceFake binance;
  fakes::CoinGeckoFake coingecko_fake;
  // Members are built in declaration order, so dir exists before the database is opened in it.
  std::shared_ptr<store::Db> db = *store::Db::open(dir.file());
  // config_for reads coingecko_fake, which is declared, and so built, before this member.
  std::shared_ptr<FakeSources> sources = std::make_shared<FakeSources>(rt, db, config_for(binance.rest_base()));

  StatsConfig config_for(const std::string& binance_base) {
    StatsConfig c;
    // Futures and spot share one fake Binance server and are told apart by path.
    c.fapi_base = c.spot_base = binance_base;
    c.coingecko_base = coingecko_fake.base_url();
    return c;
  }

  void serve_binance() {
    auto& server = binance.server();
    server.route("GET", "/fapi/v1/ticker/24hr", HttpReply::json(futures_ticker()));
    server.route("GET", "/api/v3/ticker/24hr", HttpReply::json(fakes::fixture("binance/rest_ticker_24hr_spot.json")));
    // Thirty hourly closes, 100 to 129, each with a quote volume of 1; the query filter keeps the
    // two klines routes apart.
    server.route("GET", "/fapi/v1/klines", HttpReply::json(klines(30, kHour, [](size_t) { return 1.0; })),
                 {.query = {"interval=1h", "limit=100"}});
    // Daily quote volumes run from 1e9 to 8e9. The eighth, latest row is the open day, so the
    // median of the closed 1e9 to 7e9 is 4e9.
    server.route("GET", "/fapi/v1/klines", HttpReply::json(klines(8, kDay, [](size_t i) { return (i + 1) * 1e9; })),
                 {.query = {"interval=1d", "limit=8"}});
  }

  void serve_bitcoin() {
    // A coin of another symbol with a worse rank, which choose_coin_id must pass over.
    coingecko_fake.add_search_coin({"wrapped-bitcoin", "WBTC", "Wrapped Bitcoin", 14});
    coingecko_fake.add_search_coin({"bitcoin", "BTC", "Bitcoin", 1});
    fakes::CoinMarket m;
    m.id = "bitcoin";
    m.symbol = "btc";
    m.name = "Bitcoin";
    m.current_price = 71000;
    m.market_cap = 1.2e12;
    m.fully_diluted_valuation = 1.5e12;
    // The expected supply row of 80 is 16.8e6 / 21e6 as a percent.
    m.circulating_supply = 16.8e6;
    m.total_supply = 16.8e6;
    m.max_supply = 21e6;
    m.ath = 73738;
    m.ath_change_percentage = -3.5;
    coingecko_fake.add_market(m);
  }

  // Runs compute to completion on the runtime at foreground priority.
  json card(const std::string& symbol) { return rt.block_on(compute(sources, symbol, Prio::foreground)); }
  std::optional<json> coin(const std::string& base) {
    return rt.block_on(stats::coingecko(sources, base, Prio::foreground));
  }

  // Returns the string "missing" when no row has the key, which a null value can never equal.
  static json value_of(const json& card, std::string_view key) {
    for (const auto& r : card["rows"])
      if (r["key"] == key) return r["value"];
    return json("missing");
  }
};

TEST_F(StatsCompute, CardFromEverySource) {
  serve_binance();
  serve_bitcoin();
  // Latest open interest from two venues sums to 5e9 + 1e9 = 6e9.
  sources->oi = {{kStart - 1000, ExchangeId::Binance, "BTCUSDT", 5e9, 7e4},
                 {kStart - 2000, ExchangeId::Bybit, "BTCUSDT", 1e9, 1.4e4}};
  // Stored OKX points a day apart, 1e9 then 1.1e9, give the expected OI change of +10%.
  db->put_oi({kStart - kDay, ExchangeId::Okx, "BTCUSDT", 1e9, 1e4});
  db->put_oi({kStart - 60'000, ExchangeId::Okx, "BTCUSDT", 1.1e9, 1.1e4});
  // Settlements of 0.01%, 0.02% and 0.03% average to the expected 7-day mean of 0.02.
  for (int i = 0; i < 3; ++i) {
    types::FundingPoint f;
    f.ts = kStart - (i + 1) * 8 * kHour;
    f.symbol = "BTCUSDT";
    f.rate = 0.0001 * (i + 1);
    db->put_funding(f);
  }
  // The fetch succeeds with a global ratio of 1.8, so that record becomes the latest and fills the
  // four ratio rows.
  sources->positioning_answer = [] { return Result<std::optional<adapters::Positioning>>(record(kStart, 1.8)); };

  const json c = card("BTCUSDT");
  EXPECT_EQ(c["symbol"], "BTCUSDT");
  EXPECT_TRUE(c["class"].is_null());
  EXPECT_EQ(c["baseline_ok"], true);
  EXPECT_EQ(c["ts"], kStart);
  EXPECT_DOUBLE_EQ(c["price"].get<double>(), 71000.5);
  EXPECT_EQ(c["rows"].size(), 25u);

  // funding8 is the recorded premium index's last rate in percent at the default 8-hour interval,
  // and basis uses the recorded mark and index prices. diverge is ln(1.8 / 1.2), and oi_mcap is
  // 6e9 / 1.2e12 = 0.5%.
  const std::vector<std::pair<std::string, double>> expected = {
      {"chg24", -2.0},
      {"fut_vol", 1e10},
      {"spot_vol", 5167027510.68728707},
      {"wk_med", 4e9},  // closed days 7e9 ... 1e9; the open eighth day is left out
      {"vol_ratio", 2.5},
      {"funding8", 0.038246},
      {"funding_ann", 0.038246 * 3 * 365},
      {"funding7d", 0.02},
      {"basis", (11793.63104562 / 11781.80495970 - 1) * 100},
      {"oi", 6e9},
      {"oi_chg", 10.0},
      {"global_ls", 1.8},
      {"top_pos_ls", 1.2},
      {"top_acc_ls", 1.5},
      {"taker", 1.05},
      {"diverge", std::log(1.8 / 1.2)},
      {"rsi", 100.0},
      {"mcap", 1.2e12},
      {"fdv", 1.5e12},
      {"fdv_mcap", 1.25},
      {"supply", 80.0},
      {"oi_mcap", 0.5},
      {"ath", 73738},
      {"ath_chg", -3.5},
  };
  // The tolerance is relative: 1e-9 of each expected value.
  for (const auto& [key, value] : expected) {
    ASSERT_TRUE(value_of(c, key).is_number()) << key << " " << value_of(c, key);
    EXPECT_NEAR(value_of(c, key).get<double>(), value, std::abs(value) * 1e-9) << key;
  }
  EXPECT_TRUE(value_of(c, "rv").is_number());
  EXPECT_EQ(c["stress"]["components"].size(), 7u);
  // A price of -2% with OI at +10% fires the bear rule, which comes first in rule order.
  EXPECT_EQ(c["narrative"][0]["text"], "Price -2.0% with OI +10.0%: new shorts / trapped longs — pressure building.");

  // The fetched positioning is kept as the latest; the coin and its id are kept in the key-value table.
  EXPECT_EQ(sources->latest_positioning("BTCUSDT"), record(kStart, 1.8));
  EXPECT_EQ(db->kv_get("cgid:btc"), "bitcoin");
  const json kept = json::parse(*db->kv_get("cg:btc"));
  EXPECT_EQ(kept["ts"], kStart);
  EXPECT_EQ(kept["data"]["id"], "bitcoin");
  // The card is written with sorted keys, compactly.
  EXPECT_EQ(c.dump().rfind(R"({"baseline_ok":true,"class":null,"narrative":[{"text":)", 0), 0u);

  // Sorted because the concurrent requests may arrive in either order.
  std::vector<std::string> kline_queries;
  for (const auto& r : binance.server().requests())
    if (r.path == "/fapi/v1/klines") kline_queries.push_back(r.query);
  std::sort(kline_queries.begin(), kline_queries.end());
  EXPECT_EQ(kline_queries, (std::vector<std::string>{"symbol=BTCUSDT&interval=1d&limit=8",
                                                     "symbol=BTCUSDT&interval=1h&limit=100"}));
  // The search sends the base in its own case, and the markets call uses the chosen id.
  EXPECT_EQ(coingecko_fake.server().requests().at(0).target, "/api/v3/search?query=BTC");
  EXPECT_EQ(coingecko_fake.server().requests().at(1).target, "/api/v3/coins/markets?vs_currency=usd&ids=bitcoin");
}

// Binance quotes each rate per the symbol's own interval; the card's figures, score and sentence are
// per 8 hours whatever it is, and the note names the interval.
TEST_F(StatsCompute, FundingIsStatedPer8HoursAtEverySymbolsOwnInterval) {
  struct Case {
    Result<double> interval;
    std::optional<double> per_8h;  // of the recorded last rate, 0.038246 %
    const char* note;
  };
  // At an interval of h hours the 8-hour rate is the quoted rate times 8 / h, so 4 h doubles it
  // and 1 h multiplies it by 8. An unknown interval nulls every funding figure but keeps the plain
  // note.
  const Case cases[] = {
      {8.0, 0.038246, "Binance last funding rate"},
      {4.0, 0.038246 * 2, "Binance last funding rate, settles every 4h, shown per 8h"},
      {1.0, 0.038246 * 8, "Binance last funding rate, settles every 1h, shown per 8h"},
      {std::unexpected(Error("binance: funding interval unknown for BTCUSDT")), std::nullopt, "Binance last funding rate"},
  };
  serve_binance();
  // Settlements 4 hours apart; their mean per settlement, 0.02%, becomes 0.02 x 8 / h per 8 hours.
  for (int i = 0; i < 3; ++i) {
    types::FundingPoint f;
    f.ts = kStart - (i + 1) * 4 * kHour;
    f.symbol = "BTCUSDT";
    f.rate = 0.0001 * (i + 1);  // 0.02 % a settlement on average
    db->put_funding(f);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    sources->intervals["BTCUSDT"] = c.interval;
    // Clearing the card cache makes each case recompute at the same clock time.
    sources->cache.clear();
    const json card_now = card("BTCUSDT");
    json funding8 = json("missing");
    for (const auto& r : card_now["rows"]) {
      if (r["key"] == "funding8") {
        funding8 = r["value"];
        EXPECT_EQ(r["note"], c.note);
      }
    }
    if (!c.per_8h) {
      EXPECT_TRUE(funding8.is_null());
      EXPECT_TRUE(value_of(card_now, "funding_ann").is_null());
      EXPECT_TRUE(value_of(card_now, "funding7d").is_null());
      continue;
    }
    const double hours = *c.interval;
    EXPECT_NEAR(funding8.get<double>(), *c.per_8h, 1e-12);
    EXPECT_NEAR(value_of(card_now, "funding_ann").get<double>(), *c.per_8h * 3 * 365, 1e-9);
    EXPECT_NEAR(value_of(card_now, "funding7d").get<double>(), 0.02 * 8 / hours, 1e-12);
    char sentence[64];
    // The sentence must open with the per-8h rate, signed and with four decimals.
    std::snprintf(sentence, sizeof sentence, "Funding %+.4f%%/8h", *c.per_8h);
    bool said = false;
    for (const auto& line : card_now["narrative"]) said = said || line["text"].get<std::string>().starts_with(sentence);
    EXPECT_TRUE(said) << card_now["narrative"].dump();
    for (const auto& comp : card_now["stress"]["components"]) {
      if (comp["name"] == "Funding extremity") {
        // The component is the annualised per-8h rate capped at 100: at 1 h, 0.306 x 1095 is far
        // above 100, while at 8 h it is 41.88, so 42.
        EXPECT_EQ(comp["score"], std::min(100.0, std::round(*c.per_8h * 3 * 365)));
      }
    }
  }
}

TEST_F(StatsCompute, CardWithEverySourceAbsent) {
  // Every request is answered with 404, so every fetched quantity stays absent.
  fakes::FakeServer nothing;  // answers 404 to every request
  StatsConfig c = config_for(nothing.base_url());
  c.coingecko_base = nothing.base_url();
  sources = std::make_shared<FakeSources>(rt, db, c);

  const json card_json = card("BTCUSDT");
  // All 25 rows are still listed, with null values, because a symbol without a class counts as
  // crypto.
  EXPECT_EQ(card_json["rows"].size(), 25u);
  for (const auto& r : card_json["rows"]) EXPECT_TRUE(r["value"].is_null()) << r["key"];
  EXPECT_EQ(card_json["stress"], (json{{"components", json::array()}, {"label", "Calm"}, {"score", 0}}));
  EXPECT_EQ(card_json["narrative"],
            json::array({{{"text", "No notable imbalances in derivatives positioning right now."}, {"tone", ""}}}));
  EXPECT_EQ(card_json["baseline_ok"], false);
  // An absent price is shown as 0, not as null.
  EXPECT_EQ(card_json["price"], 0.0);
  EXPECT_TRUE(card_json["class"].is_null());
  // A failed search leaves neither the coin nor its id in the key-value table.
  EXPECT_TRUE(db->kv_list("cg").empty());  // a coin that was not found is not remembered
  // The positioning fetch is tried once even when there is nothing to find.
  EXPECT_EQ(sources->positioning_calls.load(), 1);
}

TEST_F(StatsCompute, TraditionalCardLeavesTheCoinServiceAlone) {
  serve_binance();
  serve_bitcoin();
  // With a class, the card skips the coin service: no request, nothing stored, the 18 traditional
  // rows and no leverage component.
  sources->classes["US100USDT"] = "index";
  sources->oi = {{kStart, ExchangeId::Binance, "US100USDT", 2e8, 1e4}};

  const json c = card("US100USDT");
  EXPECT_EQ(c["class"], "index");
  // baseline_ok is true from the class alone.
  EXPECT_EQ(c["baseline_ok"], true);
  EXPECT_EQ(c["rows"].size(), 18u);
  EXPECT_EQ(value_of(c, "mcap"), json("missing"));
  EXPECT_EQ(value_of(c, "oi"), 2e8);
  for (const auto& comp : c["stress"]["components"]) EXPECT_NE(comp["name"], "Leverage (OI/MCap)");
  EXPECT_TRUE(coingecko_fake.server().requests().empty());
  EXPECT_TRUE(db->kv_list("cg").empty());
}

// The cache boundary: at 19,999 ms the stored card comes back unchanged, and at 20,000 ms it is
// rebuilt with the new time as its ts.
TEST_F(StatsCompute, CardIsServedFromTheCacheFor20Seconds) {
  serve_binance();
  serve_bitcoin();
  const json first = card("BTCUSDT");
  EXPECT_EQ(binance.server().request_count("/fapi/v1/ticker/24hr"), 1u);

  sources->clock_.advance(19'999);
  EXPECT_EQ(card("BTCUSDT"), first);  // its own ts included
  EXPECT_EQ(binance.server().request_count("/fapi/v1/ticker/24hr"), 1u);

  sources->clock_.advance(1);
  const json second = card("BTCUSDT");
  EXPECT_EQ(second["ts"], kStart + 20'000);
  EXPECT_EQ(binance.server().request_count("/fapi/v1/ticker/24hr"), 2u);
  // The coin came from the day's "cg:" entry the second time.
  EXPECT_EQ(coingecko_fake.market_requests(), 1u);
  EXPECT_EQ(coingecko_fake.searches(), 1u);
  EXPECT_EQ(second["baseline_ok"], true);
}

TEST_F(StatsCompute, PositioningPrefersAFreshRecordThenAFetchThenAnyRecord) {
  struct Case {
    std::string what;
    std::optional<adapters::Positioning> cached;
    std::optional<adapters::Positioning> fetched;  // none: the call fails
    int calls;
    std::optional<double> global_ls;
  };
  // A record 359,999 ms old is used without a fetch, one 360,000 ms old triggers a fetch, and a
  // failed or zero-ratio fetch falls back to the old record whatever its age.
  const std::vector<Case> cases = {
      {"fresh cached record", record(kStart - 359'999, 1.1), record(kStart, 1.9), 0, 1.1},
      {"6 minutes old: fetched", record(kStart - 360'000, 1.1), record(kStart, 1.9), 1, 1.9},
      {"fetch fails: 2 hours old record", record(kStart - 2 * kHour, 1.1), std::nullopt, 1, 1.1},
      {"fetched ratio 0 is dropped", record(kStart - 2 * kHour, 1.1), record(kStart, 0), 1, 1.1},
      {"nothing at all", std::nullopt, std::nullopt, 1, std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    fakes::FakeServer nothing;
    StatsConfig c = config_for(nothing.base_url());
    c.coingecko_base = nothing.base_url();
    // A fresh FakeSources for each case, so positions, call counts and the card cache start empty;
    // every other source answers 404.
    sources = std::make_shared<FakeSources>(rt, db, c);
    if (tc.cached) sources->positions["BTCUSDT"] = *tc.cached;
    const auto fetched = tc.fetched;
    sources->positioning_answer = [fetched] {
      if (!fetched) return Result<std::optional<adapters::Positioning>>(std::unexpected(Error("HTTP 500")));
      return Result<std::optional<adapters::Positioning>>(fetched);
    };
    const json v = value_of(card("BTCUSDT"), "global_ls");
    EXPECT_EQ(sources->positioning_calls.load(), tc.calls);
    if (tc.global_ls) EXPECT_EQ(v, *tc.global_ls);
    else EXPECT_TRUE(v.is_null());
  }
}

TEST_F(StatsCompute, CoinEntryIsFreshForADay) {
  serve_bitcoin();
  // An entry one ms short of a day old is fresh and is served without any request.
  const json stored = {{"data", {{"id", "bitcoin"}, {"market_cap", 1.0}}}, {"ts", kStart - kDay + 1}};
  ASSERT_TRUE(db->kv_set("cg:btc", stored.dump()).has_value());
  EXPECT_EQ(coin("BTC"), stored["data"]);
  EXPECT_TRUE(coingecko_fake.server().requests().empty());

  // One more ms makes the entry exactly a day old, which is stale.
  sources->clock_.advance(1);  // exactly a day old: stale
  // A kept id turns the refresh into a single markets request.
  ASSERT_TRUE(db->kv_set("cgid:btc", "bitcoin").has_value());
  auto fresh = coin("BTC");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ((*fresh)["market_cap"], 1.2e12);
  EXPECT_EQ(coingecko_fake.searches(), 0u);  // the kept id spares the search
  EXPECT_EQ(coingecko_fake.market_requests(), 1u);
}

TEST_F(StatsCompute, CoinSearchMatchesTheWholeBaseAndEncodesTheId) {
  // 1000PEPE is searched as a whole and does not match PEPE, so no markets call is made and
  // nothing is stored.
  coingecko_fake.add_search_coin({"pepe", "PEPE", "Pepe", 30});
  EXPECT_EQ(coin("1000PEPE"), std::nullopt);
  EXPECT_EQ(coingecko_fake.server().requests().at(0).target, "/api/v3/search?query=1000PEPE");
  EXPECT_EQ(coingecko_fake.market_requests(), 0u);
  EXPECT_TRUE(db->kv_list("cg").empty());

  // An id is outside text: it goes into the address as one encoded value.
  coingecko_fake.add_search_coin({"odd coin&ids=bitcoin", "ODD", "Odd", 5});
  fakes::CoinMarket odd;
  odd.id = "odd coin&ids=bitcoin";
  odd.symbol = "odd";
  odd.market_cap = 7;
  coingecko_fake.add_market(odd);
  auto found = coin("ODD");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)["market_cap"], 7.0);
  // Space, ampersand and equals sign are percent-encoded, so the id stays a single ids value
  // instead of adding a parameter.
  EXPECT_EQ(coingecko_fake.server().requests().back().query_param("ids"), "odd%20coin%26ids%3Dbitcoin");
  // The id is kept as the service gave it, unencoded.
  EXPECT_EQ(db->kv_get("cgid:odd"), "odd coin&ids=bitcoin");
}

TEST(StatsCoinChoice, BestRankedCoinOfTheSameSymbol) {
  struct Case {
    std::string what;
    std::string coins;
    std::optional<std::string> id;
  };
  // Each case checks one tie-break of choose_coin_id. A rank given as the string "3" counts as
  // unranked, so the first unranked coin wins.
  const std::vector<Case> cases = {
      {"smaller rank wins", R"([{"id":"a","symbol":"XYZ","market_cap_rank":120},{"id":"b","symbol":"xyz","market_cap_rank":15}])", "b"},
      {"ranked before unranked", R"([{"id":"a","symbol":"XYZ","market_cap_rank":null},{"id":"b","symbol":"XYZ","market_cap_rank":900}])", "b"},
      {"both unranked: first", R"([{"id":"a","symbol":"XYZ"},{"id":"b","symbol":"XYZ","market_cap_rank":"3"}])", "a"},
      {"equal ranks: first", R"([{"id":"a","symbol":"XYZ","market_cap_rank":4},{"id":"b","symbol":"XYZ","market_cap_rank":4}])", "a"},
      {"other symbols ignored", R"([{"id":"a","symbol":"XYZW","market_cap_rank":1},{"id":"b","symbol":"XY","market_cap_rank":2}])", std::nullopt},
      {"chosen coin without id", R"([{"id":7,"symbol":"XYZ","market_cap_rank":1},{"id":"b","symbol":"XYZ","market_cap_rank":2}])", std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    EXPECT_EQ(choose_coin_id(json{{"coins", json::parse(tc.coins)}}, "XYZ"), tc.id);
  }
  // A coins field that is not an array, or an answer that is not an object, gives none.
  EXPECT_EQ(choose_coin_id(json{{"coins", "none"}}, "XYZ"), std::nullopt);
  EXPECT_EQ(choose_coin_id(json::array(), "XYZ"), std::nullopt);
}

TEST(StatsCommand, RefusesSymbolsBeforeComputing) {
  net::Runtime rt{{.workers = 2}};
  // A null sources shows that each symbol is refused before anything is computed. Empty, lower
  // case, punctuation and 33 characters all fail, while 32 characters and leading digits pass.
  for (const std::string& bad : std::vector<std::string>{"", "btcusdt", "BTC-USDT", "BTC/../USDT", std::string(33, 'A')}) {
    auto out = rt.block_on(get_stats(nullptr, bad));  // no sources: it must not get that far
    ASSERT_FALSE(out.has_value()) << bad;
    EXPECT_EQ(out.error().message, "invalid symbol");
  }
  EXPECT_TRUE(check_symbol(std::string(32, 'A')).has_value());
  EXPECT_TRUE(check_symbol("1000PEPEUSDT").has_value());
}

}  // namespace
}  // namespace tw::stats
