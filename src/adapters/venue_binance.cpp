/*
 * Carries out Binance's REST and stream operations. Each operation first checks its symbol with
 * refused, then builds an address from a config_ base and query_value-encoded parameters, fetches
 * it through get at a per-endpoint weight, and hands the answer to the wire readers. The perpetual
 * exchange information is cached in perp_info_ under cache_mutex_, and funding intervals in
 * funding_intervals_; both are aged by clock(). Paged reads advance a cursor until a short page or
 * a page limit is reached, and positioning runs four requests at once and tolerates each one
 * failing.
 */
#include "adapters/venue_binance.h"

#include "adapters/helpers.h"
#include "adapters/venue_binance_wire.h"
#include "base/endpoints.h"
#include "json/json.h"
#include "reliability/limiter.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace tw::adapters::binance {

namespace {

using types::Market;

std::string num(int64_t v) { return std::to_string(v); }

}  // namespace

// One perpetual exchange-information answer with the clock time it was fetched. It is held as
// const through a shared pointer, so a reader keeps its copy while a refresh swaps the pointer.
struct Binance::CachedInfo {
  int64_t fetched_ms = 0;
  nlohmann::json answer;
};

BinanceConfig::BinanceConfig()
    : fapi_base(base::endpoint("binance.fapi", "https://fapi.binance.com")),
      spot_base(base::endpoint("binance.api", "https://api.binance.com")),
      fstream_base(base::endpoint("binance.fstream", "wss://fstream.binance.com")),
      stream_base(base::endpoint("binance.stream", "wss://stream.binance.com:9443")) {}

std::string stream_url(const BinanceConfig& config, Market market, const std::vector<std::string>& symbols) {
  // Spot sockets use stream_base and every other market uses fstream_base; stream_path adds the
  // rest from the market and symbols.
  return (market == Market::Spot ? config.stream_base : config.fstream_base) + stream_path(market, symbols);
}

Binance::Binance(std::shared_ptr<reliability::Rest> rest, BinanceConfig config)
    : VenueAdapter(types::ExchangeId::Binance, std::move(rest), config.clock, config.ws), config_(std::move(config)) {}

// Every refused symbol gets the same kInvalidSymbol text, which does not name the symbol.
Error Binance::refusal(std::string_view) const { return Error(std::string(kInvalidSymbol)); }

boost::asio::awaitable<Result<nlohmann::json>> Binance::perp_exchange_info(reliability::Prio prio) {
  std::shared_ptr<const CachedInfo> cached;
  {
    // The pointer is copied under the lock and read outside it, so the lock is never held across
    // an await.
    std::lock_guard lock(cache_mutex_);
    cached = perp_info_;
  }
  // Example: with meta_ttl_ms 600000, an answer fetched at t=1000 serves until t=600999.
  if (cached && clock().now_ms() - cached->fetched_ms < config_.meta_ttl_ms) co_return cached->answer;
  auto answer = co_await get(config_.fapi_base + "/fapi/v1/exchangeInfo", prio, kWeightExchangeInfoPerp);
  // On failure perp_info_ keeps whatever it held, but an expired entry is not used; the error is
  // returned.
  if (!answer) co_return answer;
  auto fresh = std::make_shared<CachedInfo>();
  // The age is counted from when the reply arrived, not from when it was requested.
  fresh->fetched_ms = clock().now_ms();
  fresh->answer = *answer;
  {
    std::lock_guard lock(cache_mutex_);
    // Misses that overlap may each fetch, and the last one to finish is the entry that stays.
    perp_info_ = fresh;
  }
  co_return answer;
}

Async<types::SymbolMeta> Binance::symbol_meta(Market market, std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  Result<nlohmann::json> answer;
  // Spot asks exchangeInfo for this one symbol every time; perpetuals read the shared cached list,
  // and meta_from picks the symbol out of it.
  if (market == Market::Spot) {
    answer = co_await get(config_.spot_base + "/api/v3/exchangeInfo?symbol=" + query_value(symbol), prio,
                          kWeightExchangeInfoSpot);
  } else {
    answer = co_await perp_exchange_info(prio);
  }
  if (!answer) co_return std::unexpected(answer.error());
  co_return meta_from(*answer, symbol);
}

boost::asio::awaitable<Result<void>> Binance::run_trade_stream(Market market, std::vector<std::string> symbols,
                                                               EventSender events) {
  // Every symbol is checked before any socket opens, and one bad symbol fails the whole stream.
  for (const auto& s : symbols) {
    if (auto bad = refused(s)) co_return std::unexpected(*bad);
  }
  ws::WsSpec spec;
  spec.url = stream_url(config_, market, symbols);
  spec.idle_ms = config_.idle_ms;
  // The parser captures only the market and turns each text frame into trades through
  // parse_stream_frame.
  spec.parse = [market](std::string_view text) {
    ws::Parsed out;
    out.trades = parse_stream_frame(text, market);
    return out;
  };
  co_return co_await run_session(std::move(spec), std::move(events));
}

boost::asio::awaitable<Result<nlohmann::json>> Binance::agg_page(Market market, std::string symbol,
                                                                 std::string cursor, reliability::Prio prio) {
  const bool spot = market == Market::Spot;
  // cursor is a ready query fragment, such as fromId or a startTime pair, placed between the
  // symbol and the limit.
  std::string url = (spot ? config_.spot_base + "/api/v3/aggTrades" : config_.fapi_base + "/fapi/v1/aggTrades") +
                    "?symbol=" + query_value(symbol) + "&" + cursor + "&limit=" + num(kAggTradePage);
  co_return co_await get(std::move(url), prio, spot ? kWeightAggTradesSpot : kWeightAggTradesPerp);
}

Async<Trades> Binance::recent_trades(Market market, std::string symbol, int64_t after_id, int64_t since_ms,
                                     reliability::Prio prio) {
  // A to_id of 0 means no upper id bound.
  co_return co_await recent_trades_until(market, std::move(symbol), after_id, since_ms, 0, prio);
}

Async<Trades> Binance::recent_trades_until(Market market, std::string symbol, int64_t after_id, int64_t since_ms,
                                           int64_t to_id, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  Trades out;
  int64_t cursor = after_id;
  for (int page = 0; page < kRecentTradePages; ++page) {
    // A positive cursor pages by id; otherwise the first page is chosen by since_ms. Every later
    // page is chosen by id.
    std::string param = cursor > 0 ? "fromId=" + num(cursor) : "startTime=" + num(since_ms);
    auto answer = co_await agg_page(market, symbol, std::move(param), prio);
    if (!answer) co_return std::unexpected(answer.error());
    Trades rows = read_agg_trade_rows(*answer, symbol, market);
    const size_t got = rows.size();
    out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    // A page shorter than kAggTradePage is the last one; otherwise the next page starts one past
    // the last id read.
    if (got < kAggTradePage) break;
    cursor = out.back().id + 1;
    // Example: with to_id 500 and a last id of 499, the cursor becomes 500 and paging stops.
    if (to_id > 0 && cursor >= to_id) break;
  }
  // Rows at or past to_id from the final page are trimmed off.
  if (to_id > 0) std::erase_if(out, [to_id](const types::NormalizedTrade& t) { return t.id >= to_id; });
  co_return out;
}

Async<TradeWindow> Binance::trades_window(Market market, std::string symbol, int64_t from_ms, int64_t to_ms,
                                          uint32_t page_budget, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  TradeWindow window;
  int64_t cursor = 0;
  for (uint32_t page = 0; page < page_budget; ++page) {
    // The first page is chosen by the time range; later pages go by id, starting after the last
    // trade kept.
    std::string param = cursor <= 0 ? "startTime=" + num(from_ms) + "&endTime=" + num(to_ms) : "fromId=" + num(cursor);
    auto answer = co_await agg_page(market, symbol, std::move(param), prio);
    if (!answer) co_return std::unexpected(answer.error());
    Trades rows = read_agg_trade_rows(*answer, symbol, market);
    const size_t got = rows.size();
    for (auto& t : rows) {
      // The first trade later than to_ms ends the window as complete; neither it nor any trade
      // after it is kept.
      if (t.ts > to_ms) {
        window.complete = true;
        co_return window;
      }
      window.trades.push_back(std::move(t));
    }
    // A short page ends the window as complete. Running out of page_budget instead returns what
    // was read without setting complete.
    if (got < kAggTradePage) {
      window.complete = true;
      co_return window;
    }
    // Every row of this full page was kept, so back() is that page's last trade.
    cursor = window.trades.back().id + 1;
  }
  co_return window;
}

Async<std::vector<types::Candle>> Binance::klines(std::string symbol, std::string interval, int64_t from_ms,
                                                  int64_t to_ms, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // One request with limit 1500; no further pages are fetched.
  std::string url = config_.fapi_base + "/fapi/v1/klines?symbol=" + query_value(symbol) +
                    "&interval=" + query_value(interval) + "&startTime=" + num(from_ms) + "&endTime=" + num(to_ms) +
                    "&limit=1500";
  auto answer = co_await get(std::move(url), prio, kWeightKlinesPerp);
  if (!answer) co_return std::unexpected(answer.error());
  co_return read_kline_rows(*answer);
}

Async<std::vector<types::Candle>> Binance::spot_klines(std::string symbol, std::string interval, int64_t from_ms,
                                                       int64_t to_ms, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // Spot uses limit 1000 in a single request.
  std::string url = config_.spot_base + "/api/v3/klines?symbol=" + query_value(symbol) +
                    "&interval=" + query_value(interval) + "&startTime=" + num(from_ms) + "&endTime=" + num(to_ms) +
                    "&limit=1000";
  auto answer = co_await get(std::move(url), prio, kWeightKlinesSpot);
  if (!answer) co_return std::unexpected(answer.error());
  co_return read_kline_rows(*answer);
}

Async<types::OiPoint> Binance::open_interest(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // Open interest and the premium index are fetched one after the other; either one failing fails
  // the call, and the point is stamped with the local clock.
  auto oi = co_await get(config_.fapi_base + "/fapi/v1/openInterest?symbol=" + query_value(symbol), prio);
  if (!oi) co_return std::unexpected(oi.error());
  auto premium = co_await get(config_.fapi_base + "/fapi/v1/premiumIndex?symbol=" + query_value(symbol), prio);
  if (!premium) co_return std::unexpected(premium.error());
  co_return oi_of(*oi, *premium, symbol, clock().now_ms());
}

Async<double> Binance::funding_interval_h(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // When the table is stale a refresh is tried. A failed request, or an answer that is not an
  // array, leaves the old table in place.
  if (!funding_intervals_.table_fresh(clock().now_ms())) {
    auto answer = co_await get(config_.fapi_base + "/fapi/v1/fundingInfo", prio);
    if (answer && answer->is_array()) {
      funding_intervals_.replace_table(read_binance_funding_info(*answer), clock().now_ms());
    } else if (!funding_intervals_.from_table(symbol)) {
      co_return fail("binance: funding interval unknown for " + symbol + " (" +
                     (answer ? std::string("funding info is no list") : answer.error().message) + ")");
    }
  }
  co_return *funding_intervals_.from_table(symbol);
}

Async<types::FundingPoint> Binance::funding_rate(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // The interval is learnt before the premium index, so no rate is stated without one.
  auto interval = co_await funding_interval_h(symbol, prio);
  if (!interval) co_return std::unexpected(interval.error());
  auto premium = co_await get(config_.fapi_base + "/fapi/v1/premiumIndex?symbol=" + query_value(symbol), prio);
  if (!premium) co_return std::unexpected(premium.error());
  co_return funding_of(*premium, symbol, clock().now_ms(), *interval);
}

Async<std::vector<types::FundingPoint>> Binance::funding_history(std::string symbol, uint32_t limit,
                                                                 reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  std::string url = config_.fapi_base + "/fapi/v1/fundingRate?symbol=" + query_value(symbol) +
                    "&limit=" + std::to_string(limit);
  // The address is built first, but a failed interval lookup means the history is never requested.
  auto interval = co_await funding_interval_h(symbol, prio);
  if (!interval) co_return std::unexpected(interval.error());
  auto answer = co_await get(std::move(url), prio);
  if (!answer) co_return std::unexpected(answer.error());
  co_return read_funding_rows(*answer, symbol, *interval);
}

Async<std::vector<types::OiPoint>> Binance::oi_history(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  std::vector<types::OiPoint> out;
  int64_t end = clock().now_ms();
  // Pages walk backward from now: each asks for 500 five-minute points ending at end, then end
  // moves to one below the oldest point seen.
  for (int page = 0; page < kOiHistoryPages; ++page) {
    std::string url = config_.fapi_base + "/futures/data/openInterestHist?symbol=" + query_value(symbol) +
                      "&period=5m&limit=500&endTime=" + num(end);
    auto answer = co_await get(std::move(url), prio);
    if (!answer) co_return std::unexpected(answer.error());
    std::vector<types::OiPoint> rows = read_oi_hist_rows(*answer, symbol);
    if (rows.empty()) break;
    int64_t oldest = rows.front().ts;
    // The oldest point is taken as the minimum, not the first row, so the order of rows within a
    // page does not matter.
    for (const auto& p : rows) oldest = std::min(oldest, p.ts);
    const size_t got = rows.size();
    out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    // Paging stops on a page shorter than kOiHistoryFullPage, or one whose oldest point does not
    // come before end, so a page that makes no progress ends the loop.
    if (!(oldest < end && got >= kOiHistoryFullPage)) break;
    end = oldest - 1;
  }
  // Pages are collected newest first; the stable sort returns ascending time and keeps rows with
  // equal ts in arrival order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.ts < b.ts; });
  co_return out;
}

Async<std::optional<Positioning>> Binance::positioning(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  static constexpr std::array<std::string_view, 4> kKinds = {
      "globalLongShortAccountRatio", "topLongShortPositionRatio", "topLongShortAccountRatio", "takerlongshortRatio"};
  std::array<std::string, 4> urls;
  // Each kind is an endpoint under /futures/data, asked only for its latest five-minute row.
  for (size_t i = 0; i < kKinds.size(); ++i) {
    urls[i] = config_.fapi_base + "/futures/data/" + std::string(kKinds[i]) + "?symbol=" + query_value(symbol) +
              "&period=5m&limit=1";
  }
  // The four run side by side; one failing neither cancels nor delays the others.
  auto ex = co_await boost::asio::this_coro::executor;
  // wait_for_all waits for all four tasks; order holds the completion order and goes unused, since
  // each result is read by position.
  auto [order, e0, r0, e1, r1, e2, r2, e3, r3] =
      co_await boost::asio::experimental::make_parallel_group(
          boost::asio::co_spawn(ex, get(urls[0], prio), boost::asio::deferred),
          boost::asio::co_spawn(ex, get(urls[1], prio), boost::asio::deferred),
          boost::asio::co_spawn(ex, get(urls[2], prio), boost::asio::deferred),
          boost::asio::co_spawn(ex, get(urls[3], prio), boost::asio::deferred))
          .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  (void)order;
  // A request that failed or threw reads as no rows.
  auto rows = [](const std::exception_ptr& e, const Result<nlohmann::json>& r) -> const nlohmann::json& {
    // A static default (null) json gives first_ratio no rows, and the returned reference stays
    // valid after the lambda returns.
    static const nlohmann::json kNone;
    return !e && r ? *r : kNone;
  };
  Positioning p;
  p.global_account_ls = first_ratio(rows(e0, r0), "longShortRatio");
  p.top_position_ls = first_ratio(rows(e1, r1), "longShortRatio");
  p.top_account_ls = first_ratio(rows(e2, r2), "longShortRatio");
  p.taker_buy_sell = first_ratio(rows(e3, r3), "buySellRatio");
  // The snapshot time is the local clock when all four have finished. The optional is filled even
  // when every request failed.
  p.ts = clock().now_ms();
  co_return p;
}

}  // namespace tw::adapters::binance
