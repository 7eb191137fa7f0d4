/*
 * Turns Binance JSON answers and stream frames into the shared trade, symbol-metadata, candle,
 * funding and open-interest types. Every lookup goes through member or element, which return a
 * static null instead of throwing when a key, an index or the expected object or array shape is
 * missing. Values are then read through fv and iv, so a malformed row still yields a record rather
 * than an exception. Only parse_agg_trade refuses input. parse_stream_frame passes each raw frame
 * to a strict reader first and a lenient one as fallback. No function keeps state between calls.
 */
#include "adapters/row_readers.h"
#include "adapters/venue_binance_parse.h"
#include "adapters/venue_binance_parse_frame.h"

#include "adapters/helpers.h"
#include "adapters/venues.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tw::adapters::binance {

namespace {

// Returns a reference to a function-local static null rather than to a temporary, so the caller
// may keep it. A non-array row and an index at or past the row's size both land here; for example,
// index 9 of a 6-column row is null.
const nlohmann::json& element(const nlohmann::json& row, size_t index) {
  static const nlohmann::json kNull;
  if (!row.is_array() || index >= row.size()) return kNull;
  return row[index];
}

}  // namespace

// Applies the same null-on-miss rule to objects: a non-object (array, number, null) or an absent
// key yields the shared static null. The is_string and is_boolean tests then reject it, or fv and
// iv read it.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
  static const nlohmann::json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::optional<types::NormalizedTrade> parse_agg_trade(const nlohmann::json& event, types::Market market) {
  // Only the symbol and the maker flag are required. A frame lacking either, such as an
  // acknowledgement or another event type, gives nullopt. Price, size, time and id are read
  // leniently and are not checked.
  if (!event.is_object()) return std::nullopt;
  const nlohmann::json& symbol = member(event, "s");
  const nlohmann::json& maker = member(event, "m");
  if (!symbol.is_string() || !maker.is_boolean()) return std::nullopt;
  types::NormalizedTrade t;
  t.symbol = symbol.get<std::string>();
  t.price = fv(member(event, "p"));
  t.size = fv(member(event, "q"));
  t.ts = iv(member(event, "T"));
  t.id = iv(member(event, "a"));
  t.market = market;
  t.is_buyer_maker = maker.get<bool>();
  t.exchange = types::ExchangeId::Binance;
  return t;
}

// Scans "symbols" linearly and takes the first entry whose "symbol" text equals the request
// exactly, so the case must already match. A missing or non-array list behaves like an unlisted
// symbol.
Result<types::SymbolMeta> meta_from(const nlohmann::json& answer, const std::string& symbol) {
  const nlohmann::json& list = member(answer, "symbols");
  const nlohmann::json* found = nullptr;
  if (list.is_array()) {
    for (const auto& entry : list) {
      const nlohmann::json& name = member(entry, "symbol");
      if (name.is_string() && name.get_ref<const std::string&>() == symbol) {
        found = &entry;
        break;
      }
    }
  }
  if (!found) return fail(std::string(kBinanceUnknown) + symbol);

  types::SymbolMeta meta;
  meta.symbol = symbol;
  // Contract size is fixed at 1 here rather than read from the answer.
  meta.contract_size = 1;
  const nlohmann::json& filters = member(*found, "filters");
  if (filters.is_array()) {
    for (const auto& filter : filters) {
      const nlohmann::json& type = member(filter, "filterType");
      // Filters without a text "filterType" are skipped. When a kind appears twice, the later
      // filter overwrites the earlier one's value.
      if (!type.is_string()) continue;
      const auto& kind = type.get_ref<const std::string&>();
      if (kind == "PRICE_FILTER") {
        meta.tick_size = fv(member(filter, "tickSize"));
      } else if (kind == "LOT_SIZE") {
        meta.lot_size = fv(member(filter, "stepSize"));
      } else if (kind == "NOTIONAL" || kind == "MIN_NOTIONAL") {
        // Both keys are read and the larger is kept, so the field is filled whichever of the two
        // the filter uses.
        meta.min_notional = std::max(fv(member(filter, "notional")), fv(member(filter, "minNotional")));
      }
    }
  }
  // A tick size of 0, as when no PRICE_FILTER set it, gives precision 0 directly instead of
  // deriving decimals from a zero tick.
  meta.price_precision = meta.tick_size == 0 ? 0 : decimals_of(meta.tick_size);
  return meta;
}

Trades parse_stream_frame(std::string_view text, types::Market market) {
  // read_plain yields an optional batch. When it gives nothing, read_lenient reads the same text
  // again, and its result is returned even if empty.
  if (auto plain = frame::read_plain(text, market)) return std::move(*plain);
  return frame::read_lenient(text, market);
}

Trades read_agg_trade_rows(const nlohmann::json& rows, const std::string& symbol, types::Market market) {
  Trades out;
  if (!rows.is_array()) return out;
  // One slot per row, since every row becomes exactly one trade.
  out.reserve(rows.size());
  for (const auto& row : rows) {
    types::NormalizedTrade t;
    t.symbol = symbol;
    t.price = fv(member(row, "p"));
    t.size = fv(member(row, "q"));
    t.ts = iv(member(row, "T"));
    t.id = iv(member(row, "a"));
    t.market = market;
    const nlohmann::json& maker = member(row, "m");
    // Unlike parse_agg_trade, this never drops a row: symbol and market come from the caller, and
    // a missing or non-boolean "m" reads as false.
    t.is_buyer_maker = maker.is_boolean() && maker.get<bool>();
    t.exchange = types::ExchangeId::Binance;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<types::Candle> read_kline_rows(const nlohmann::json& rows) {
  // The shared reader gives one candle per row; Binance adds the taker-buy base volume in column 9.
  std::vector<types::Candle> out = read_candle_rows(rows);
  // Indexing rows[i] by candle position relies on read_candle_rows yielding one candle per row, in
  // row order. element guards rows shorter than ten columns, whose tb is then read from a null.
  for (size_t i = 0; i < out.size(); ++i) out[i].tb = fv(element(rows[i], 9));
  return out;
}

std::vector<types::FundingPoint> read_funding_rows(const nlohmann::json& rows, const std::string& symbol) {
  std::vector<types::FundingPoint> out;
  if (!rows.is_array()) return out;
  for (const auto& row : rows) {
    types::FundingPoint p;
    p.ts = iv(member(row, "fundingTime"));
    p.exchange = types::ExchangeId::Binance;
    p.symbol = symbol;
    p.rate = fv(member(row, "fundingRate"));
    p.mark = fv(member(row, "markPrice"));
    // Every row gets an 8-hour interval regardless of symbol.
    p.interval_h = 8;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<types::OiPoint> read_oi_hist_rows(const nlohmann::json& rows, const std::string& symbol) {
  std::vector<types::OiPoint> out;
  if (!rows.is_array()) return out;
  for (const auto& row : rows) {
    types::OiPoint p;
    p.ts = iv(member(row, "timestamp"));
    p.exchange = types::ExchangeId::Binance;
    p.symbol = symbol;
    p.base = fv(member(row, "sumOpenInterest"));
    p.usd = fv(member(row, "sumOpenInterestValue"));
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace tw::adapters::binance
