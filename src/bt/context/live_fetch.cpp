// Fetching a coin's live data: the cycle's all-symbol lists, then the per-symbol requests one after
// the other, with the daily klines kept per UTC day.
#include "base/symbol.h"
#include "bt/context/live.h"
#include "bt/history/web.h"

namespace tw::bt::live {

namespace {

// Dividing the clock's epoch milliseconds by this gives the UTC day number that keys DailyKlines,
// since epoch days start at 00:00 UTC: 1,700,000,000,000 ms gives day 19675, with 80,000,000 ms of
// that day gone.
constexpr int64_t kLiveDayMs = 86'400'000;

// A soft request's outcome as a field: anything that is not a JSON value other than null is absent.
// Errors are dropped here on purpose: the field's absence is the report.
net::Task<std::optional<nlohmann::json>> soft_field(binance::Binance& client, std::string url) {
  // A failed call, an empty answer and a JSON null all end as an absent field, so the next request
  // in fetch_raw is sent whatever this one did.
  auto got = co_await client.get_json_soft(std::move(url), binance::Prio::recorder);
  if (!got || !*got || (*got)->is_null()) co_return std::nullopt;
  co_return std::move(**got);
}

// Returns a copy, so the LiveRaw owns its ticker and premium objects and does not depend on the
// shared Bulk after the call.
std::optional<nlohmann::json> entry_of(const SymbolMap& map, const std::string& symbol) {
  auto it = map.find(symbol);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// The five-minute series ask one row, the latest only; open interest history asks 25 hourly rows,
// funding 22 settlements, the hourly ratio 24 rows and the hourly klines 100. The daily klines ask
// 8, because assemble drops the last, unfinished day and keeps seven.
Urls urls(std::string_view fapi, std::string_view spot, std::string_view symbol, std::string_view spot_symbol) {
  const std::string s(symbol);
  const std::string p(spot_symbol);
  Urls u;
  u.open_interest = web::url(fapi, "/fapi/v1/openInterest", {{"symbol", s}});
  u.global_ls_5m = web::url(fapi, "/futures/data/globalLongShortAccountRatio", {{"symbol", s}, {"period", "5m"}, {"limit", "1"}});
  u.top_account_5m = web::url(fapi, "/futures/data/topLongShortAccountRatio", {{"symbol", s}, {"period", "5m"}, {"limit", "1"}});
  u.top_position_5m = web::url(fapi, "/futures/data/topLongShortPositionRatio", {{"symbol", s}, {"period", "5m"}, {"limit", "1"}});
  u.taker_5m = web::url(fapi, "/futures/data/takerlongshortRatio", {{"symbol", s}, {"period", "5m"}, {"limit", "1"}});
  u.oi_hist_1h = web::url(fapi, "/futures/data/openInterestHist", {{"symbol", s}, {"period", "1h"}, {"limit", "25"}});
  u.funding_hist = web::url(fapi, "/fapi/v1/fundingRate", {{"symbol", s}, {"limit", "22"}});
  u.global_ls_1h = web::url(fapi, "/futures/data/globalLongShortAccountRatio", {{"symbol", s}, {"period", "1h"}, {"limit", "24"}});
  u.klines_1h = web::url(fapi, "/fapi/v1/klines", {{"symbol", s}, {"interval", "1h"}, {"limit", "100"}});
  // The only address built on the spot base and the spot symbol; every other one uses the futures
  // symbol.
  u.spot_daily = web::url(spot, "/api/v3/klines", {{"symbol", p}, {"interval", "1d"}, {"limit", "8"}});
  u.fut_daily = web::url(fapi, "/fapi/v1/klines", {{"symbol", s}, {"interval", "1d"}, {"limit", "8"}});
  return u;
}

SymbolMap by_symbol(const nlohmann::json& answer) {
  SymbolMap out;
  if (!answer.is_array()) return out;
  for (const auto& element : answer) {
    if (!element.is_object()) continue;
    auto it = element.find("symbol");
    if (it == element.end() || !it->is_string()) continue;
    // A symbol seen twice keeps its later element, because operator[] overwrites.
    out[it->get<std::string>()] = element;
  }
  return out;
}

// The three lists are asked one after the other; an error returns at once, so the requests after
// it are never sent and no partial Bulk is returned.
net::Task<Result<Bulk>> fetch_bulk(std::shared_ptr<binance::Binance> client) {
  Bulk bulk;
  auto fut = co_await client->get_json(web::url(client->fapi_base(), "/fapi/v1/ticker/24hr"), binance::Prio::recorder);
  if (!fut) co_return std::unexpected(fut.error());
  bulk.fut_tickers = by_symbol(*fut);
  auto premium = co_await client->get_json(web::url(client->fapi_base(), "/fapi/v1/premiumIndex"), binance::Prio::recorder);
  if (!premium) co_return std::unexpected(premium.error());
  bulk.premium = by_symbol(*premium);
  auto spot = co_await client->get_json(web::url(client->spot_base(), "/api/v3/ticker/24hr"), binance::Prio::recorder);
  if (!spot) co_return std::unexpected(spot.error());
  bulk.spot_tickers = by_symbol(*spot);
  co_return bulk;
}

std::optional<nlohmann::json> DailyKlines::today(const std::string& symbol, const std::string& kind, int64_t day) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({symbol, kind});
  // An entry from an earlier day is kept in the map but answers as none, which sends fetch_raw
  // back to the network.
  if (it == entries_.end() || it->second.first != day) return std::nullopt;
  return it->second.second;
}

void DailyKlines::store(const std::string& symbol, const std::string& kind, int64_t day, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  // Overwrites any entry of an earlier day, so the map holds at most one entry per symbol and
  // kind.
  entries_[{symbol, kind}] = {day, std::move(value)};
}

net::Task<LiveRaw> fetch_raw(std::shared_ptr<binance::Binance> client, std::string symbol, std::string spot_symbol,
                             std::shared_ptr<const Bulk> bulk, std::shared_ptr<DailyKlines> cache,
                             std::optional<nlohmann::json> cg_market, base::Clock* clock) {
  LiveRaw raw;
  raw.cg_market = std::move(cg_market);
  if (bulk) {
    raw.spot_ticker = entry_of(bulk->spot_tickers, spot_symbol);
    raw.fut_ticker = entry_of(bulk->fut_tickers, symbol);
    raw.premium = entry_of(bulk->premium, symbol);
  }
  // Leaves after the ticker and premium fields are taken from the bulk, before any address is
  // built or sent.
  if (!base::valid_symbol(symbol)) co_return raw;
  const bool spot_ok = base::valid_symbol(spot_symbol);
  // When the spot symbol fails the check, the spot address is built from "X"; it is never sent,
  // because spot_ok gates the spot daily request below.
  const Urls u = urls(client->fapi_base(), client->spot_base(), symbol, spot_ok ? spot_symbol : std::string("X"));

  const int64_t day = clock->now_ms() / kLiveDayMs;
  // Each cache call takes and releases the lock on its own, so no lock is held while a request
  // below is awaited.
  raw.spot_daily = cache->today(symbol, "spot_1d", day);
  raw.fut_daily = cache->today(symbol, "fut_1d", day);
  if (!raw.spot_daily && spot_ok) {
    auto got = co_await soft_field(*client, u.spot_daily);
    raw.spot_daily = std::move(got);
  }
  if (!raw.fut_daily) {
    auto got = co_await soft_field(*client, u.fut_daily);
    raw.fut_daily = std::move(got);
  }
  // Stores what was read from the cache as well as what was fetched; rewriting the same day's
  // entry changes nothing.
  if (raw.spot_daily) cache->store(symbol, "spot_1d", day, *raw.spot_daily);
  if (raw.fut_daily) cache->store(symbol, "fut_1d", day, *raw.fut_daily);

  // Strictly one after the other, in this order.
  const std::pair<std::optional<nlohmann::json> LiveRaw::*, const std::string*> steps[] = {
      {&LiveRaw::open_interest, &u.open_interest},   {&LiveRaw::global_ls_5m, &u.global_ls_5m},
      {&LiveRaw::top_account_5m, &u.top_account_5m}, {&LiveRaw::top_position_5m, &u.top_position_5m},
      {&LiveRaw::taker_5m, &u.taker_5m},             {&LiveRaw::oi_hist_1h, &u.oi_hist_1h},
      {&LiveRaw::funding_hist, &u.funding_hist},     {&LiveRaw::global_ls_1h, &u.global_ls_1h},
      {&LiveRaw::klines_1h, &u.klines_1h},
  };
  // Each step pairs a LiveRaw member pointer with its address, so one awaited soft request fills
  // one field, in array order.
  for (const auto& [field, url] : steps) {
    auto got = co_await soft_field(*client, *url);
    raw.*field = std::move(got);
  }
  co_return raw;
}

}  // namespace tw::bt::live
