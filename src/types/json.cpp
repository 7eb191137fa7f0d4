/*
 * Turns the shared market records into ordered JSON objects whose keys appear in insertion order.
 * Every double passes through finite_or_null, so NaN and infinities appear as null. Integer fields
 * are stored as they are, so they dump without a decimal point.
 */
#include "types/json.h"

#include <cmath>

namespace tw::types {

nlohmann::ordered_json finite_or_null(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

nlohmann::ordered_json to_json(const SymbolMeta& m) {
  nlohmann::ordered_json j;
  j["symbol"] = m.symbol;
  j["tick_size"] = finite_or_null(m.tick_size);
  j["lot_size"] = finite_or_null(m.lot_size);
  j["contract_size"] = finite_or_null(m.contract_size);
  j["min_notional"] = finite_or_null(m.min_notional);
  // An unsigned integer, so it dumps as 2 and not as 2.0.
  j["price_precision"] = m.price_precision;
  return j;
}

nlohmann::ordered_json to_json(const OiPoint& p) {
  nlohmann::ordered_json j;
  j["ts"] = p.ts;
  j["exchange"] = exchange_name(p.exchange);
  j["symbol"] = p.symbol;
  j["usd"] = finite_or_null(p.usd);
  j["base"] = finite_or_null(p.base);
  return j;
}

nlohmann::ordered_json to_json(const FundingPoint& p) {
  nlohmann::ordered_json j;
  j["ts"] = p.ts;
  j["exchange"] = exchange_name(p.exchange);
  j["symbol"] = p.symbol;
  j["rate"] = finite_or_null(p.rate);
  j["next_ts"] = p.next_ts;
  // An absent prediction and a non-finite one both give null, and the key is written in either
  // case, so readers can count on it being present.
  j["predicted"] = p.predicted ? finite_or_null(*p.predicted) : nlohmann::ordered_json(nullptr);
  j["interval_h"] = finite_or_null(p.interval_h);
  j["mark"] = finite_or_null(p.mark);
  j["index"] = finite_or_null(p.index);
  return j;
}

nlohmann::ordered_json to_json(const Candle& c) {
  nlohmann::ordered_json j;
  j["t"] = c.t;
  j["o"] = finite_or_null(c.o);
  j["h"] = finite_or_null(c.h);
  j["l"] = finite_or_null(c.l);
  j["c"] = finite_or_null(c.c);
  j["v"] = finite_or_null(c.v);
  j["tb"] = finite_or_null(c.tb);
  j["sv"] = finite_or_null(c.sv);
  j["stb"] = finite_or_null(c.stb);
  return j;
}

}  // namespace tw::types
