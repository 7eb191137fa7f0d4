#include "adapters/row_readers.h"
#include "adapters/venue_binance_parse.h"

#include "adapters/helpers.h"
#include "adapters/venues.h"
#include "base/num.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw::adapters::binance {

namespace {

const nlohmann::json& element(const nlohmann::json& row, size_t index) {
  static const nlohmann::json kNull;
  if (!row.is_array() || index >= row.size()) return kNull;
  return row[index];
}

}  // namespace

const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
  static const nlohmann::json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::optional<types::NormalizedTrade> parse_agg_trade(const nlohmann::json& event, types::Market market) {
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
  meta.contract_size = 1;
  const nlohmann::json& filters = member(*found, "filters");
  if (filters.is_array()) {
    for (const auto& filter : filters) {
      const nlohmann::json& type = member(filter, "filterType");
      if (!type.is_string()) continue;
      const auto& kind = type.get_ref<const std::string&>();
      if (kind == "PRICE_FILTER") {
        meta.tick_size = fv(member(filter, "tickSize"));
      } else if (kind == "LOT_SIZE") {
        meta.lot_size = fv(member(filter, "stepSize"));
      } else if (kind == "NOTIONAL" || kind == "MIN_NOTIONAL") {
        meta.min_notional = std::max(fv(member(filter, "notional")), fv(member(filter, "minNotional")));
      }
    }
  }
  meta.price_precision = meta.tick_size == 0 ? 0 : decimals_of(meta.tick_size);
  return meta;
}

namespace {

// One member of the trade event as the stream reader met it, read later as iv/fv read a JSON value.
struct Scalar {
  enum class Kind : uint8_t { missing, integer, unsigned_integer, floating, text, boolean, other };
  Kind kind = Kind::missing;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  bool b = false;
  std::string text;

  double as_double() const {
    switch (kind) {
      case Kind::integer: return static_cast<double>(i);
      case Kind::unsigned_integer: return static_cast<double>(u);
      case Kind::floating: return f;
      case Kind::text: {
        const auto parsed = base::parse_double(text);
        return parsed && std::isfinite(*parsed) ? *parsed : 0.0;
      }
      default: return 0;
    }
  }
  int64_t as_int() const {
    switch (kind) {
      case Kind::integer: return i;
      case Kind::unsigned_integer:
        return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                               : static_cast<int64_t>(u);
      case Kind::floating: return base::saturating_i64(f);
      case Kind::text: return base::parse_i64(text).value_or(0);
      default: return 0;
    }
  }
};

// Reads a combined-stream frame without building a document: the hot path of the trade stream. It
// keeps the members s, p, q, T, a, m of the top-level "data" object (a later duplicate wins, as in a
// parsed document) and gives the same trade parse_agg_trade gives for the parsed "data".
class FrameReader {
 public:
  using json = nlohmann::json;
  enum Field : uint8_t { kS, kP, kQ, kT, kA, kM, kFields, kNone };

  bool null() { return set([](Scalar&) {}, Scalar::Kind::other); }
  bool boolean(bool v) { return set([v](Scalar& x) { x.b = v; }, Scalar::Kind::boolean); }
  bool number_integer(json::number_integer_t v) { return set([v](Scalar& x) { x.i = v; }, Scalar::Kind::integer); }
  bool number_unsigned(json::number_unsigned_t v) {
    return set([v](Scalar& x) { x.u = v; }, Scalar::Kind::unsigned_integer);
  }
  bool number_float(json::number_float_t v, const std::string&) {
    return set([v](Scalar& x) { x.f = v; }, Scalar::Kind::floating);
  }
  bool string(std::string& v) { return set([&v](Scalar& x) { x.text.swap(v); }, Scalar::Kind::text); }
  bool binary(json::binary_t&) { return set([](Scalar&) {}, Scalar::Kind::other); }
  bool start_object(std::size_t) {
    if (depth_ == 0) top_is_object_ = true;
    if (depth_ == 1 && key_is_data_) {
      data_seen_ = true;
      data_is_object_ = true;
      reset_fields();
    } else {
      set([](Scalar&) {}, Scalar::Kind::other);
    }
    ++depth_;
    field_ = kNone;
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    set([](Scalar&) {}, Scalar::Kind::other);
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(std::string& k) {
    if (depth_ == 1) {
      key_is_data_ = k == "data";
    } else if (depth_ == 2 && data_is_object_ && key_is_data_) {
      field_ = field_of(k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<types::NormalizedTrade> trade(types::Market market) {
    if (!top_is_object_ || !data_seen_ || !data_is_object_) return std::nullopt;
    Scalar& s = fields_[kS];
    const Scalar& m = fields_[kM];
    if (s.kind != Scalar::Kind::text || m.kind != Scalar::Kind::boolean) return std::nullopt;
    types::NormalizedTrade t;
    t.symbol = std::move(s.text);
    t.price = fields_[kP].as_double();
    t.size = fields_[kQ].as_double();
    t.ts = fields_[kT].as_int();
    t.id = fields_[kA].as_int();
    t.market = market;
    t.is_buyer_maker = m.b;
    t.exchange = types::ExchangeId::Binance;
    return t;
  }

 private:
  static Field field_of(const std::string& k) {
    if (k.size() != 1) return kNone;
    switch (k[0]) {
      case 's': return kS;
      case 'p': return kP;
      case 'q': return kQ;
      case 'T': return kT;
      case 'a': return kA;
      case 'm': return kM;
      default: return kNone;
    }
  }
  void reset_fields() {
    for (auto& f : fields_) f = Scalar{};
  }
  // A value at the current place: a member of "data" we keep, or "data" itself when it is no object.
  template <class Fill>
  bool set(Fill fill, Scalar::Kind kind) {
    if (depth_ == 1 && key_is_data_) {
      data_seen_ = true;
      data_is_object_ = false;
    } else if (depth_ == 2 && key_is_data_ && data_is_object_ && field_ != kNone) {
      Scalar& x = fields_[field_];
      x = Scalar{};
      x.kind = kind;
      fill(x);
    }
    return true;
  }

  int depth_ = 0;
  bool top_is_object_ = false;
  bool key_is_data_ = false;
  bool data_seen_ = false;
  bool data_is_object_ = false;
  Field field_ = kNone;
  Scalar fields_[kFields];
};

}  // namespace

Trades parse_stream_frame(std::string_view text, types::Market market) {
  FrameReader reader;
  if (!nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader)) return {};
  auto trade = reader.trade(market);
  if (!trade) return {};
  Trades out;
  out.push_back(std::move(*trade));
  return out;
}

Trades read_agg_trade_rows(const nlohmann::json& rows, const std::string& symbol, types::Market market) {
  Trades out;
  if (!rows.is_array()) return out;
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
    t.is_buyer_maker = maker.is_boolean() && maker.get<bool>();
    t.exchange = types::ExchangeId::Binance;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<types::Candle> read_kline_rows(const nlohmann::json& rows) {
  // The shared reader gives one candle per row; Binance adds the taker-buy base volume in column 9.
  std::vector<types::Candle> out = read_candle_rows(rows);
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
