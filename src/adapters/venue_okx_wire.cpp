/*
 * Turns OKX payloads, both stream frames and REST answers, into the shared trade, metadata,
 * open-interest and funding types, and keeps no state between calls. parse_stream_frame maps a
 * frame's instrument id, through the subscription map, to a canonical symbol and contract value.
 * It then hands each row to parse_trade via read_trade_rows, noting fills when a FillSpans is
 * given. meta_of takes a swap's contract value from swap_contract_value. oi_of and funding_of
 * stamp the caller's time, not a payload time.
 */
#include "adapters/venue_okx_wire.h"

#include "adapters/helpers.h"
#include "adapters/row_readers.h"
#include "adapters/venues.h"
#include "base/time_units.h"
#include "json/json.h"

#include <string>
#include <utility>

namespace tw::adapters::okx {

namespace {

using types::Market;

}  // namespace

std::optional<types::NormalizedTrade> parse_trade(const nlohmann::json& row, Market market, const std::string& symbol,
                                                  double contract_value) {
  const nlohmann::json& side = field(row, "side");
  if (!side.is_string()) return std::nullopt;
  const auto& text = side.get_ref<const std::string&>();
  // A missing side, or any other text, drops the row rather than guessing its direction.
  if (text != "buy" && text != "sell") return std::nullopt;
  types::NormalizedTrade t;
  t.symbol = symbol;
  t.price = fv(field(row, "px"));
  // Contracts become base units: sz "3" with a contract value of 0.01 gives 0.03, and a contract
  // value of 0 gives size 0.
  t.size = fv(field(row, "sz")) * contract_value;
  t.ts = iv(field(row, "ts"));
  t.id = iv(field(row, "tradeId"));
  t.market = market;
  // A sell means the taker sold, so the resting buyer was the maker.
  t.is_buyer_maker = text == "sell";
  t.exchange = types::ExchangeId::Okx;
  return t;
}

std::string bar_of(std::string_view timeframe) {
  // The given timeframe on the left, OKX's bar name on the right; hours take an upper-case H, and
  // a day asks for the UTC-aligned daily bar.
  static constexpr std::pair<std::string_view, std::string_view> kBars[] = {
      {"1m", "1m"}, {"3m", "3m"}, {"5m", "5m"}, {"15m", "15m"}, {"30m", "30m"},   {"1h", "1H"},
      {"2h", "2H"}, {"4h", "4H"}, {"6h", "6H"}, {"12h", "12H"}, {"1d", "1Dutc"},
  };
  for (const auto& [given, bar] : kBars) {
    if (given == timeframe) return std::string(bar);
  }
  // Unknown text falls back to one-minute bars rather than failing.
  return "1m";
}

std::string symbol_of_inst(std::string_view inst_id) {
  std::string s(inst_id);
  // Only the first "-SWAP" is removed: "BTC-USDT-SWAP" becomes "BTC-USDT", then "BTCUSDT" once the
  // dashes go.
  if (auto at = s.find("-SWAP"); at != std::string::npos) s.erase(at, 5);
  std::erase(s, '-');
  return s;
}

Trades parse_stream_frame(std::string_view text, Market market, const StreamSymbolMap& subs, FillSpans* fills) {
  // The plain-text reply to the ping is not JSON, so it is answered before parsing is tried.
  if (text == "pong") return {};
  // Parsing without exceptions: malformed text yields a discarded value, which the next line
  // rejects.
  const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
  if (frame.is_discarded() || !frame.is_object()) return {};
  const nlohmann::json& arg = field(frame, "arg");
  if (!text_is(field(arg, "channel"), "trades")) return {};
  const nlohmann::json& inst_json = field(arg, "instId");
  // A missing or non-string instId becomes an empty id and is left to route_of.
  const std::string inst_id = inst_json.is_string() ? inst_json.get<std::string>() : std::string();
  const auto route = route_of(subs, inst_id, market, symbol_of_inst);
  if (!route) return {};
  // The lambda captures route by reference; route outlives it because read_trade_rows runs before
  // this function returns.
  RowParser parse = [&](const nlohmann::json& row) {
    auto t = parse_trade(row, market, route->canonical, route->multiplier);
    // Only rows that parsed are noted, with their trade id and the row's "count".
    if (t && fills) fills->note(market, route->canonical, t->id, iv(field(row, "count")));
    return t;
  };
  return read_trade_rows(field(frame, "data"), parse);
}

namespace {

// Base units per contract of a swap row: "ctVal", counted in "ctValCcy". An inverse swap counts US
// dollars per contract (BTC-USD-SWAP: 100), which is no size in the base coin, so it reads 0 (unknown):
// its trades are held back rather than stored as dollar notionals.
double swap_contract_value(const nlohmann::json& row, const std::string& symbol) {
  if (text_is(field(row, "ctType"), "inverse")) return 0;
  const nlohmann::json& currency = field(row, "ctValCcy");
  if (currency.is_string() && !currency.get_ref<const std::string&>().empty() &&
      currency.get_ref<const std::string&>() != split_quote(symbol).first) {
    return 0;
  }
  return fv(field(row, "ctVal"));
}

}  // namespace

Result<types::SymbolMeta> meta_of(const nlohmann::json& answer, Market market, const std::string& symbol) {
  const nlohmann::json& data = field(answer, "data");
  if (!data.is_array() || data.empty()) return fail(std::string(kOkxUnknown) + okx_inst_id(market, symbol));
  const nlohmann::json& row = data[0];
  // Spot sizes already count the base coin.
  const double contract_value = market == Market::Spot ? 1.0 : swap_contract_value(row, symbol);
  types::SymbolMeta meta;
  meta.symbol = symbol;
  meta.tick_size = fv(field(row, "tickSz"));
  meta.lot_size = fv(field(row, "lotSz"));
  // A negative contract value is stored as 0, the same as unknown.
  meta.contract_size = contract_value < 0 ? 0 : contract_value;
  meta.min_notional = 0;
  meta.price_precision = decimals_of(meta.tick_size);
  return meta;
}

types::OiPoint oi_of(const nlohmann::json& answer, const std::string& symbol, int64_t now_ms) {
  const nlohmann::json& row = first_data_row(answer);
  types::OiPoint oi;
  // The point is timed by the caller's clock, not by the answer.
  oi.ts = now_ms;
  oi.exchange = types::ExchangeId::Okx;
  oi.symbol = symbol;
  oi.usd = fv(field(row, "oiUsd"));
  oi.base = fv(field(row, "oiCcy"));
  return oi;
}

types::FundingPoint funding_of(const nlohmann::json& answer, const std::string& symbol, int64_t now_ms) {
  const nlohmann::json& row = first_data_row(answer);
  types::FundingPoint f;
  f.ts = now_ms;
  f.exchange = types::ExchangeId::Okx;
  f.symbol = symbol;
  f.rate = fv(field(row, "fundingRate"));
  const int64_t funding_time = iv(field(row, "fundingTime"));
  const int64_t next_time = iv(field(row, "nextFundingTime"));
  f.next_ts = funding_time;
  f.predicted = fv(field(row, "nextFundingRate"));
  int64_t gap = 0;
  if (__builtin_sub_overflow(next_time, funding_time, &gap)) gap = 0;  // garbage times read as no interval
  // For example, times four hours apart give 4.
  const double hours = static_cast<double>(gap) / static_cast<double>(base::kHourMs);
  // A zero, negative or overflowed gap falls back to 8 hours.
  f.interval_h = hours > 0 ? hours : 8.0;
  return f;
}

}  // namespace tw::adapters::okx
