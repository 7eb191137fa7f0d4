/*
 * Turns Bybit's v5 payloads into the shared market types; every function is pure and keeps no
 * state. A stream frame goes through handle_frame, which checks the object and its topic and then
 * passes each "data" row to parse_trade. A REST answer is first narrowed by list_of and first_row,
 * then read by meta_of, recent_trade, oi_of, funding_of or oi_history_of. Values are read through
 * field, fv and iv, so a missing or non-numeric value comes out as 0 rather than failing the row.
 */
#include "adapters/venue_bybit_wire.h"

#include "adapters/helpers.h"
#include "adapters/row_readers.h"
#include "adapters/venues.h"
#include "json/json.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tw::adapters::bybit {

namespace {

using nlohmann::json;
using types::ExchangeId;
using types::Market;

constexpr std::string_view kTradeTopic = "publicTrade";

}  // namespace

// Any market other than spot, the perpetual included, is "linear".
std::string_view category(Market market) { return market == Market::Spot ? "spot" : "linear"; }

std::string_view interval(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTable = {{
      {"1m", "1"}, {"3m", "3"}, {"5m", "5"}, {"15m", "15"}, {"30m", "30"}, {"1h", "60"},
      {"2h", "120"}, {"4h", "240"}, {"6h", "360"}, {"12h", "720"}, {"1d", "D"}, {"1w", "W"},
  }};
  // An exact, case-sensitive scan of twelve entries; no match falls through to "1".
  for (const auto& [ours, theirs] : kTable) {
    if (ours == text) return theirs;
  }
  return "1";
}

int64_t exec_trade_id(const json& id) {
  // A missing id, a number or any other non-text gives 0.
  if (!id.is_string()) return 0;
  const auto& text = id.get_ref<const std::string&>();
  return text.empty() ? 0 : text_trade_id(text);
}

std::optional<types::NormalizedTrade> parse_trade(const json& row, Market market) {
  if (!row.is_object()) return std::nullopt;
  // Rows are filtered on the side before the symbol; a row failing either check is dropped.
  const json& side = field(row, "S");
  if (!side.is_string()) return std::nullopt;
  const auto& side_text = side.get_ref<const std::string&>();
  if (side_text != "Buy" && side_text != "Sell") return std::nullopt;
  const json& symbol = field(row, "s");
  if (!symbol.is_string()) return std::nullopt;

  types::NormalizedTrade trade;
  trade.symbol = symbol.get<std::string>();
  trade.price = fv(field(row, "p"));
  trade.size = fv(field(row, "v"));
  trade.ts = iv(field(row, "T"));
  trade.id = exec_trade_id(field(row, "i"));
  trade.market = market;
  // A taker sale hit a resting buy, so "Sell" marks the buyer as maker.
  trade.is_buyer_maker = side_text == "Sell";
  trade.exchange = ExchangeId::Bybit;
  return trade;
}

ws::Parsed handle_frame(std::string_view text, Market market) {
  ws::Parsed out;
  // Parsing without exceptions: invalid text yields a discarded value, which is not an object and
  // returns no trades.
  const json frame = json::parse(text, nullptr, false);
  if (!frame.is_object()) return out;
  const json& topic = field(frame, "topic");
  // A prefix test, so "publicTrade.BTCUSDT" and any symbol suffix pass.
  if (!topic.is_string() || !topic.get_ref<const std::string&>().starts_with(kTradeTopic)) return out;
  out.trades = read_trade_rows(field(frame, "data"), [market](const json& row) { return parse_trade(row, market); });
  return out;
}

json list_of(const json& answer) {
  // The lookups are chained, so a missing "result" gives a missing "list" and then [].
  const json& list = field(field(answer, "result"), "list");
  return list.is_array() ? list : json::array();
}

const json& first_row(const json& list) {
  // A static null lets the function hand back a reference that stays valid after it returns.
  static const json missing;
  return list.is_array() && !list.empty() ? list.front() : missing;
}

Result<types::SymbolMeta> meta_of(const json& list, const std::string& symbol) {
  if (!list.is_array() || list.empty()) return fail(std::string(kBybitUnknown) + symbol);
  const json& instrument = list.front();
  const json& lots = field(instrument, "lotSizeFilter");
  types::SymbolMeta meta;
  meta.symbol = symbol;
  meta.tick_size = fv(field(field(instrument, "priceFilter"), "tickSize"));
  // The larger of the two fields: the spot row gives a basePrecision of 0.000001 as its lot size.
  meta.lot_size = std::max(fv(field(lots, "qtyStep")), fv(field(lots, "basePrecision")));
  meta.contract_size = 1;
  meta.min_notional = fv(field(lots, "minNotionalValue"));
  // Derived from the tick, so 0.0001 gives 4 places.
  meta.price_precision = decimals_of(meta.tick_size);
  return meta;
}

std::optional<types::NormalizedTrade> recent_trade(const json& row, Market market, const std::string& symbol) {
  const json& side = field(row, "side");
  if (!side.is_string()) return std::nullopt;
  types::NormalizedTrade trade;
  trade.symbol = symbol;
  trade.price = fv(field(row, "price"));
  trade.size = fv(field(row, "size"));
  trade.ts = iv(field(row, "time"));
  trade.id = exec_trade_id(field(row, "execId"));
  trade.market = market;
  // Only the exact text "Buy" is a buy; any other text counts as a sell.
  trade.is_buyer_maker = side.get_ref<const std::string&>() != "Buy";
  trade.exchange = ExchangeId::Bybit;
  return trade;
}

types::OiPoint oi_of(const json& row, const std::string& symbol, int64_t now_ms) {
  types::OiPoint point;
  // A tickers row has no time of its own, so the point is stamped at the call.
  point.ts = now_ms;
  point.exchange = ExchangeId::Bybit;
  point.symbol = symbol;
  point.usd = fv(field(row, "openInterestValue"));
  point.base = fv(field(row, "openInterest"));
  return point;
}

types::FundingPoint funding_of(const json& row, const std::string& symbol, int64_t now_ms) {
  types::FundingPoint point;
  point.ts = now_ms;
  point.exchange = ExchangeId::Bybit;
  point.symbol = symbol;
  point.rate = fv(field(row, "fundingRate"));
  point.predicted = point.rate;
  point.next_ts = iv(field(row, "nextFundingTime"));
  const double hours = fv(field(row, "fundingIntervalHour"));
  // "4" gives 4 h; 0, a missing field or a negative value gives 8 h.
  point.interval_h = hours > 0 ? hours : 8;
  point.mark = fv(field(row, "markPrice"));
  point.index = fv(field(row, "indexPrice"));
  return point;
}

std::vector<types::OiPoint> oi_history_of(const json& rows, const std::string& symbol, double mark) {
  std::vector<types::OiPoint> points;
  if (!rows.is_array()) return points;
  points.reserve(rows.size());
  for (const json& row : rows) {
    types::OiPoint point;
    point.ts = iv(field(row, "timestamp"));
    point.exchange = ExchangeId::Bybit;
    point.symbol = symbol;
    point.base = fv(field(row, "openInterest"));
    // Every historical point uses the same current mark, e.g. 63942311 × 51444.40.
    point.usd = point.base * mark;
    points.push_back(std::move(point));
  }
  return points;
}

}  // namespace tw::adapters::bybit
