/*
 * Turns Bitget REST answers and stream frames into the shared market types without any I/O. Each
 * reader takes a parsed answer, reads fields through field, fv and iv, and fills one result type;
 * the caller supplies the symbol, the market and the current time. Trade rows are read by one
 * function shared by the REST fills path and the stream frame path. The funding reader derives the
 * next settlement time from bitget_next_funding.
 */
#include "adapters/venue_bitget_wire.h"

#include "adapters/helpers.h"
#include "adapters/row_readers.h"
#include "adapters/venues.h"
#include "base/time_units.h"
#include "json/json.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tw::adapters::tier2 {

namespace {

using types::Market;


// Clamps before narrowing, so a negative or very large precision cannot wrap the unsigned result.
uint32_t places(int64_t precision) { return static_cast<uint32_t>(std::clamp<int64_t>(precision, 0, 1000)); }

}  // namespace

std::optional<types::NormalizedTrade> bitget_trade(const nlohmann::json& row, Market market, const std::string& symbol) {
  const nlohmann::json& side_json = field(row, "side");
  if (!side_json.is_string()) return std::nullopt;
  // The side was checked to be a string just above, so taking it by reference is valid here.
  const std::string side = lower_case(side_json.get_ref<const std::string&>());
  if (side != "buy" && side != "sell") return std::nullopt;
  types::NormalizedTrade t;
  t.symbol = symbol;
  t.price = fv(field(row, "price"));
  t.size = fv(field(row, "size"));
  t.ts = iv(field(row, "ts"));
  t.id = iv(field(row, "tradeId"));
  t.market = market;
  // A "sell" trade marks the buyer as maker; a "buy" trade marks the seller.
  t.is_buyer_maker = side == "sell";
  t.exchange = types::ExchangeId::Bitget;
  return t;
}

Trades bitget_stream_frame(std::string_view text, Market market) {
  // Parses without exceptions: text such as a bare "pong" or "{x" comes back discarded and yields
  // no trades.
  const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
  if (frame.is_discarded() || !frame.is_object()) return {};
  const nlohmann::json& arg = field(frame, "arg");
  // Snapshot pushes, other channels, frames without an action, and acks all return empty here.
  if (!text_is(field(arg, "channel"), "trade") || !text_is(field(frame, "action"), "update")) return {};
  const nlohmann::json& inst = field(arg, "instId");
  // A missing or non-string instId leaves the trades with an empty symbol rather than rejecting
  // the frame.
  const std::string symbol = inst.is_string() ? inst.get<std::string>() : std::string();
  RowParser parse = [&](const nlohmann::json& row) { return bitget_trade(row, market, symbol); };
  return read_trade_rows(field(frame, "data"), parse);
}

int64_t bitget_next_funding(int64_t now_ms, double interval_h) {
  // An interval below one hour, including zero and NaN, falls back to 8; fractional hours are
  // truncated, so 1.5 counts as 1.
  const int64_t hours = interval_h >= 1 ? static_cast<int64_t>(interval_h) : 8;
  const int64_t period = hours * base::kHourMs;
  // Floors now to a period boundary and adds one period, so a time exactly on a boundary moves to
  // the next one. With 8 hours, both 8h and 9h after an aligned day give 16h.
  return (now_ms / period) * period + period;
}

std::optional<double> bitget_fund_interval(const nlohmann::json& answer) {
  const double hours = fv(field(first_data_row(answer), "fundInterval"));
  // Rejects NaN, infinities, zero and negatives, so the caller can fall back to its cache.
  if (!std::isfinite(hours) || hours <= 0) return std::nullopt;
  return hours;
}

Result<types::SymbolMeta> bitget_meta_of(const nlohmann::json& answer, Market market, const std::string& symbol) {
  const nlohmann::json& data = field(answer, "data");
  // An absent or empty data array means the venue returned no row for the symbol.
  if (!data.is_array() || data.empty()) return fail(std::string(kBitgetUnknown) + symbol);
  const nlohmann::json& row = data[0];
  types::SymbolMeta meta;
  meta.symbol = symbol;
  // Sizes are taken in base units, so one contract counts as one unit on both markets.
  meta.contract_size = 1;
  meta.min_notional = fv(field(row, "minTradeUSDT"));
  if (market == Market::Spot) {
    const int64_t p = iv(field(row, "pricePrecision"));
    meta.tick_size = ten_to_minus(p);
    meta.lot_size = ten_to_minus(iv(field(row, "quantityPrecision")));
    meta.price_precision = places(p);
  } else {
    const int64_t p = iv(field(row, "pricePlace"));
    // The tick is 10^-pricePlace scaled by priceEndStep: a pricePlace of 1 with a step of 5 gives
    // 0.1 × 5 = 0.5.
    meta.tick_size = ten_to_minus(p) * fv(field(row, "priceEndStep"));
    meta.lot_size = fv(field(row, "sizeMultiplier"));
    meta.price_precision = places(p);
  }
  return meta;
}

types::OiPoint bitget_oi_of(const nlohmann::json& answer, const std::string& symbol, int64_t now_ms) {
  const nlohmann::json& row = first_data_row(answer);
  types::OiPoint oi;
  oi.ts = now_ms;
  oi.exchange = types::ExchangeId::Bitget;
  oi.symbol = symbol;
  oi.base = fv(field(row, "holdingAmount"));
  // Valued at the mark price; the tests show an answer with no data row giving usd 0.
  oi.usd = oi.base * fv(field(row, "markPrice"));
  return oi;
}

types::FundingPoint bitget_funding_of(const nlohmann::json& answer, const std::string& symbol, int64_t now_ms,
                                      double interval_h) {
  const nlohmann::json& row = first_data_row(answer);
  types::FundingPoint f;
  f.ts = now_ms;
  f.exchange = types::ExchangeId::Bitget;
  f.symbol = symbol;
  f.rate = fv(field(row, "fundingRate"));
  // The time comes from the caller's clock, not from the payload, so the boundary is relative to
  // now_ms.
  f.next_ts = bitget_next_funding(now_ms, interval_h);
  f.interval_h = interval_h;
  f.mark = fv(field(row, "markPrice"));
  f.index = fv(field(row, "indexPrice"));
  return f;
}

}  // namespace tw::adapters::tier2
