/*
 * Reads venue JSON arrays into trade, candle and funding records. Input that is not an array
 * yields an empty vector rather than an error. Trade rows go through the caller's parser, which
 * may drop a row by returning nothing. Candles are read from positional columns, and funding rows
 * from a timestamp key that depends on the venue.
 */
#include "adapters/row_readers.h"

#include "adapters/helpers.h"
#include "json/json.h"

namespace tw::adapters {

namespace {

const nlohmann::json& null_json() {
  // A function-local static gives a lasting null that can be returned by reference.
  static const nlohmann::json null;
  return null;
}

const nlohmann::json& element(const nlohmann::json& row, size_t i) {
  // A column past the row's end, or a row that is not an array, reads as null instead of throwing,
  // and iv or fv decides what null becomes.
  return row.is_array() && i < row.size() ? row[i] : null_json();
}

std::vector<types::FundingPoint> read_funding_rows(const nlohmann::json& rows, const std::string& symbol,
                                                   const char* ts_key, types::ExchangeId exchange) {
  std::vector<types::FundingPoint> out;
  if (!rows.is_array()) return out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    types::FundingPoint p;
    p.ts = iv(field(row, ts_key));
    p.rate = fv(field(row, "fundingRate"));
    p.symbol = symbol;
    p.exchange = exchange;
    // Every funding point is marked as an 8-hour interval, whatever the row holds.
    p.interval_h = 8;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

Trades read_trade_rows(const nlohmann::json& rows, const RowParser& parse) {
  Trades out;
  if (!rows.is_array()) return out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    if (auto trade = parse(row)) out.push_back(std::move(*trade));
  }
  return out;
}

Trades read_recent_rows(const nlohmann::json& rows, const RowParser& parse, RecentBounds bounds) {
  Trades out = read_trade_rows(rows, parse);
  std::erase_if(out, [&](const types::NormalizedTrade& t) {
    // Trades before since_ms always go; e.g. with since_ms 1000, a trade at ts 999 is dropped.
    if (t.ts < bounds.since_ms) return true;
    // The id bound applies only when by_id is set and after_id is positive; e.g. after_id 50 drops
    // ids up to 50 and keeps 51.
    return bounds.by_id && bounds.after_id > 0 && t.id <= bounds.after_id;
  });
  return out;
}

std::vector<types::Candle> read_candle_rows(const nlohmann::json& rows) {
  std::vector<types::Candle> out;
  if (!rows.is_array()) return out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    types::Candle c;
    c.t = iv(element(row, 0));
    c.o = fv(element(row, 1));
    c.h = fv(element(row, 2));
    c.l = fv(element(row, 3));
    c.c = fv(element(row, 4));
    c.v = fv(element(row, 5));
    out.push_back(c);
  }
  return out;
}

std::vector<types::FundingPoint> read_bybit_funding_rows(const nlohmann::json& rows, const std::string& symbol) {
  return read_funding_rows(rows, symbol, "fundingRateTimestamp", types::ExchangeId::Bybit);
}

std::vector<types::FundingPoint> read_okx_funding_rows(const nlohmann::json& rows, const std::string& symbol) {
  return read_funding_rows(rows, symbol, "fundingTime", types::ExchangeId::Okx);
}

}  // namespace tw::adapters
