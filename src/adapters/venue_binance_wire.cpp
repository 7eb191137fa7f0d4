/*
 * Implements the Binance wire readers together with small helpers the adapter uses. The helpers
 * refuse bad symbols, percent-encode query values, build stream paths, and combine two REST
 * answers into one open-interest or funding point. JSON lookups go through field and the local
 * element, and values through fv and iv, so shape errors become zero-valued fields rather than
 * exceptions. parse_agg_trade is the one reader that drops input. Stream frames try an on-demand
 * reader first and a lenient one second. Callers pass in the clock time and funding interval, so
 * nothing here keeps state.
 */
#include "adapters/venue_binance_wire.h"

#include "adapters/helpers.h"
#include "adapters/row_readers.h"
#include "adapters/venue_binance_wire_frame.h"
#include "adapters/venues.h"
#include "base/symbol.h"
#include "json/json.h"

#include <algorithm>
#include <cctype>

namespace tw::adapters::binance {

namespace {

// Null-on-miss column lookup for kline rows. A non-array row or an index past its end returns a
// static null, which fv reads as 0, so a short row gets tb 0.
const nlohmann::json& element(const nlohmann::json& row, size_t index) {
  static const nlohmann::json kNull;
  if (!row.is_array() || index >= row.size()) return kNull;
  return row[index];
}

}  // namespace

// Rejects only on "s" and "m". The numeric fields are not checked, so a trade event with a garbled
// price still yields a trade priced 0.
std::optional<types::NormalizedTrade> parse_agg_trade(const nlohmann::json& event, types::Market market) {
  if (!event.is_object()) return std::nullopt;
  const nlohmann::json& symbol = field(event, "s");
  const nlohmann::json& maker = field(event, "m");
  if (!symbol.is_string() || !maker.is_boolean()) return std::nullopt;
  types::NormalizedTrade t;
  t.symbol = symbol.get<std::string>();
  t.price = fv(field(event, "p"));
  t.size = fv(field(event, "q"));
  t.ts = iv(field(event, "T"));
  t.id = iv(field(event, "a"));
  t.market = market;
  t.is_buyer_maker = maker.get<bool>();
  t.exchange = types::ExchangeId::Binance;
  return t;
}

Result<types::SymbolMeta> meta_from(const nlohmann::json& answer, const std::string& symbol) {
  const nlohmann::json& list = field(answer, "symbols");
  const nlohmann::json* found = nullptr;
  if (list.is_array()) {
    for (const auto& entry : list) {
      const nlohmann::json& name = field(entry, "symbol");
      // The first exact, case-sensitive match wins. An answer with no "symbols" array is treated
      // as not listing the symbol.
      if (name.is_string() && name.get_ref<const std::string&>() == symbol) {
        found = &entry;
        break;
      }
    }
  }
  if (!found) return fail(std::string(kBinanceUnknown) + symbol);

  types::SymbolMeta meta;
  meta.symbol = symbol;
  meta.contract_size = 1;
  const nlohmann::json& filters = field(*found, "filters");
  if (filters.is_array()) {
    for (const auto& filter : filters) {
      const nlohmann::json& type = field(filter, "filterType");
      // Untyped filters are skipped, and a repeated kind overwrites the earlier value.
      if (!type.is_string()) continue;
      const auto& kind = type.get_ref<const std::string&>();
      if (kind == "PRICE_FILTER") {
        meta.tick_size = fv(field(filter, "tickSize"));
      } else if (kind == "LOT_SIZE") {
        meta.lot_size = fv(field(filter, "stepSize"));
      } else if (kind == "NOTIONAL" || kind == "MIN_NOTIONAL") {
        // Whichever of the two keys the filter carries wins, since the absent one reads 0. For
        // example, {"minNotional":"5"} gives max(0, 5) = 5.
        meta.min_notional = std::max(fv(field(filter, "notional")), fv(field(filter, "minNotional")));
      }
    }
  }
  // Precision is 0 when no price filter set a tick, instead of being derived from a zero tick.
  meta.price_precision = meta.tick_size == 0 ? 0 : decimals_of(meta.tick_size);
  return meta;
}

Trades parse_stream_frame(std::string_view text, types::Market market) {
  // The on-demand pass gives nothing for frames outside its expected shape. Those frames go to the
  // full reader, so any frame still gets read.
  if (auto plain = frame::read_ondemand(text, market)) return std::move(*plain);
  return frame::read_lenient(text, market);
}

Trades read_agg_trade_rows(const nlohmann::json& rows, const std::string& symbol, types::Market market) {
  Trades out;
  if (!rows.is_array()) return out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    types::NormalizedTrade t;
    t.symbol = symbol;
    t.price = fv(field(row, "p"));
    t.size = fv(field(row, "q"));
    t.ts = iv(field(row, "T"));
    t.id = iv(field(row, "a"));
    t.market = market;
    const nlohmann::json& maker = field(row, "m");
    // Rows are kept even without a boolean "m", which then reads as false. Symbol and market come
    // from the request, not the row.
    t.is_buyer_maker = maker.is_boolean() && maker.get<bool>();
    t.exchange = types::ExchangeId::Binance;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<types::Candle> read_kline_rows(const nlohmann::json& rows) {
  // The shared reader gives one candle per row; Binance adds the taker-buy base volume in column 9.
  std::vector<types::Candle> out = read_candle_rows(rows);
  // rows[i] pairs with out[i] because the shared reader yields one candle per row, in order.
  for (size_t i = 0; i < out.size(); ++i) out[i].tb = fv(element(rows[i], 9));
  return out;
}

std::vector<types::FundingPoint> read_funding_rows(const nlohmann::json& rows, const std::string& symbol,
                                                   double interval_h) {
  std::vector<types::FundingPoint> out;
  if (!rows.is_array()) return out;
  for (const auto& row : rows) {
    types::FundingPoint p;
    p.ts = iv(field(row, "fundingTime"));
    p.exchange = types::ExchangeId::Binance;
    p.symbol = symbol;
    p.rate = fv(field(row, "fundingRate"));
    p.mark = fv(field(row, "markPrice"));
    // The caller supplies the symbol's interval, and every row of the batch gets that same value.
    p.interval_h = interval_h;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<types::OiPoint> read_oi_hist_rows(const nlohmann::json& rows, const std::string& symbol) {
  std::vector<types::OiPoint> out;
  if (!rows.is_array()) return out;
  for (const auto& row : rows) {
    types::OiPoint p;
    p.ts = iv(field(row, "timestamp"));
    p.exchange = types::ExchangeId::Binance;
    p.symbol = symbol;
    p.base = fv(field(row, "sumOpenInterest"));
    p.usd = fv(field(row, "sumOpenInterestValue"));
    out.push_back(std::move(p));
  }
  return out;
}

bool valid_symbol(std::string_view symbol) { return base::valid_symbol(symbol); }

// Percent-encodes every byte except letters, digits and - . _ ~, writing upper-case hex from the
// byte's high and low nibbles. For example, "a b&c=/" becomes "a%20b%26c%3D%2F", with the space
// 0x20 giving '2' then '0'. Iterating as unsigned char keeps c >> 4 within 0..15 and keeps
// isalnum's argument in range for bytes above 0x7F.
std::string query_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string stream_path(types::Market market, const std::vector<std::string>& symbols) {
  // Every market other than spot takes the /market path. Symbols are lower-cased and joined by
  // '/'. For example, {"BTCUSDT","ETHUSDT"} on perpetual gives
  // "/market/stream?streams=btcusdt@aggTrade/ethusdt@aggTrade", and an empty list leaves just the
  // prefix.
  std::string path = market == types::Market::Spot ? "/stream?streams=" : "/market/stream?streams=";
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (i) path.push_back('/');
    path += lower_case(symbols[i]) + "@aggTrade";
  }
  return path;
}

types::OiPoint oi_of(const nlohmann::json& open_interest, const nlohmann::json& premium, const std::string& symbol,
                     int64_t now_ms) {
  types::OiPoint p;
  p.ts = now_ms;
  p.exchange = types::ExchangeId::Binance;
  p.symbol = symbol;
  p.base = fv(field(open_interest, "openInterest"));
  // The USD value is base × mark price from the second answer. A mark of 0 or a missing mark gives
  // usd 0 while base is kept, e.g. 10659.509 × 0 = 0.
  p.usd = p.base * fv(field(premium, "markPrice"));
  return p;
}

types::FundingPoint funding_of(const nlohmann::json& premium, const std::string& symbol, int64_t now_ms,
                               double interval_h) {
  types::FundingPoint p;
  p.ts = now_ms;
  p.exchange = types::ExchangeId::Binance;
  p.symbol = symbol;
  p.rate = fv(field(premium, "lastFundingRate"));
  // The premium index has no separate forecast here, so the predicted rate is the last rate.
  p.predicted = p.rate;
  p.next_ts = iv(field(premium, "nextFundingTime"));
  p.interval_h = interval_h;
  p.mark = fv(field(premium, "markPrice"));
  p.index = fv(field(premium, "indexPrice"));
  return p;
}

double first_ratio(const nlohmann::json& rows, std::string_view key) {
  // A non-array or empty answer gives 0 without indexing. Otherwise only the first row is read.
  if (!rows.is_array() || rows.empty()) return 0;
  return fv(field(rows[0], key));
}

}  // namespace tw::adapters::binance
