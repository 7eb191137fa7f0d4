#include "adapters/venue_binance_wire_frame.h"

#include "base/num.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace tw::adapters::binance::frame {

namespace {

// The members of the trade event the stream keeps.
enum Field : uint8_t { kS, kP, kQ, kT, kA, kM, kFields, kNone };

Field field_of(std::string_view k) {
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

// Texts are read as fv and iv read a JSON text, so both readers give the same number for it.
double text_as_double(std::string_view text) {
  const auto parsed = base::parse_double(text);
  return parsed && std::isfinite(*parsed) ? *parsed : 0.0;
}

int64_t text_as_int(std::string_view text) { return base::parse_i64(text).value_or(0); }

types::NormalizedTrade base_trade(types::Market market) {
  types::NormalizedTrade t;
  t.market = market;
  t.exchange = types::ExchangeId::Binance;
  return t;
}

// ---- the plain reader --------------------------------------------------------------------------

// One scalar as the plain reader met it; a text is a view into the frame (it holds no escapes, so its
// bytes are its value).
struct PlainValue {
  enum class Kind : uint8_t { missing, integer, text, boolean, null };
  Kind kind = Kind::missing;
  int64_t i = 0;
  bool b = false;
  std::string_view text;

  double as_double() const {
    if (kind == Kind::integer) return static_cast<double>(i);
    if (kind == Kind::text) return text_as_double(text);
    return 0;
  }
  int64_t as_int() const {
    if (kind == Kind::integer) return i;
    if (kind == Kind::text) return text_as_int(text);
    return 0;
  }
};

// Every method answers false when the text leaves the plain shape; the caller then gives up on the
// whole frame, so nothing here has to be right about anything beyond that shape.
class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool read() {
    skip_ws();
    if (!take('{')) return false;
    skip_ws();
    if (!take('}')) {
      for (;;) {
        std::string_view key;
        if (!member_key(key)) return false;
        if (key == "data") {
          // A second "data" replaces the first in the lenient reader; such frames are left to it.
          if (data_seen_) return false;
          data_seen_ = true;
          if (p_ < end_ && *p_ == '{') {
            data_is_object_ = true;
            if (!data_object()) return false;
          } else {
            PlainValue ignored;
            if (!scalar(ignored)) return false;
          }
        } else {
          PlainValue ignored;
          if (!scalar(ignored)) return false;
        }
        skip_ws();
        if (take(',')) continue;
        if (take('}')) break;
        return false;
      }
    }
    skip_ws();
    return p_ == end_;
  }

  Trades trades(types::Market market) const {
    Trades out;
    if (!data_seen_ || !data_is_object_) return out;
    const PlainValue& s = fields_[kS];
    const PlainValue& m = fields_[kM];
    if (s.kind != PlainValue::Kind::text || m.kind != PlainValue::Kind::boolean) return out;
    types::NormalizedTrade t = base_trade(market);
    t.symbol.assign(s.text);
    t.price = fields_[kP].as_double();
    t.size = fields_[kQ].as_double();
    t.ts = fields_[kT].as_int();
    t.id = fields_[kA].as_int();
    t.is_buyer_maker = m.b;
    out.push_back(std::move(t));
    return out;
  }

 private:
  static bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  void skip_ws() {
    while (p_ < end_ && is_ws(*p_)) ++p_;
  }
  bool take(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  // `"key"` then `:`, leaving the cursor at the value.
  bool member_key(std::string_view& key) {
    skip_ws();
    if (!plain_text(key)) return false;
    skip_ws();
    if (!take(':')) return false;
    skip_ws();
    return true;
  }

  // A text of printable ASCII without escapes. Escapes, control bytes (invalid JSON) and bytes above
  // 0x7F (whose UTF-8 the lenient reader checks) are left to the lenient reader.
  bool plain_text(std::string_view& out) {
    if (!take('"')) return false;
    const char* start = p_;
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++p_;
    }
    return false;
  }

  // A JSON integer of at most 18 digits, which no 64-bit integer can overflow. Fractions, exponents,
  // longer integers (which the lenient reader may turn into floats) and leading zeros are given up on.
  bool plain_integer(int64_t& out) {
    const bool negative = take('-');
    if (p_ == end_ || !is_digit(*p_)) return false;
    int64_t value = 0;
    if (*p_ == '0') {
      ++p_;
    } else {
      int digits = 0;
      while (p_ < end_ && is_digit(*p_)) {
        if (++digits > 18) return false;
        value = value * 10 + (*p_ - '0');
        ++p_;
      }
    }
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E' || is_digit(*p_))) return false;
    out = negative ? -value : value;
    return true;
  }

  bool word(std::string_view w) {
    if (static_cast<size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  // A text, whole number, boolean or null; objects and arrays are given up on.
  bool scalar(PlainValue& v) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        v.kind = PlainValue::Kind::text;
        return plain_text(v.text);
      case 't':
        v.kind = PlainValue::Kind::boolean;
        v.b = true;
        return word("true");
      case 'f':
        v.kind = PlainValue::Kind::boolean;
        v.b = false;
        return word("false");
      case 'n':
        v.kind = PlainValue::Kind::null;
        return word("null");
      default:
        v.kind = PlainValue::Kind::integer;
        return plain_integer(v.i);
    }
  }

  bool data_object() {
    take('{');
    skip_ws();
    if (take('}')) return true;
    for (;;) {
      std::string_view key;
      if (!member_key(key)) return false;
      const Field field = field_of(key);
      PlainValue value;
      if (!scalar(value)) return false;
      if (field != kNone) {
        // A kept member seen twice: the lenient reader knows which one counts.
        if (seen_ & (1u << field)) return false;
        seen_ |= 1u << field;
        fields_[field] = value;
      }
      skip_ws();
      if (take(',')) continue;
      return take('}');
    }
  }

  const char* p_;
  const char* end_;
  bool data_seen_ = false;
  bool data_is_object_ = false;
  unsigned seen_ = 0;
  PlainValue fields_[kFields];
};

// ---- the lenient reader ------------------------------------------------------------------------

// One member of the trade event as the lenient reader met it, read later as iv/fv read a JSON value.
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
      case Kind::text: return text_as_double(text);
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
      case Kind::text: return text_as_int(text);
      default: return 0;
    }
  }
};

// Reads a combined-stream frame through nlohmann's event parser without building a document. It
// keeps the members s, p, q, T, a, m of the top-level "data" object (a later duplicate wins, as in a
// parsed document) and gives the same trade parse_agg_trade gives for the parsed "data".
class FrameReader {
 public:
  using json = nlohmann::json;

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
    types::NormalizedTrade t = base_trade(market);
    t.symbol = std::move(s.text);
    t.price = fields_[kP].as_double();
    t.size = fields_[kQ].as_double();
    t.ts = fields_[kT].as_int();
    t.id = fields_[kA].as_int();
    t.is_buyer_maker = m.b;
    return t;
  }

 private:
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

std::optional<Trades> read_plain(std::string_view text, types::Market market) {
  PlainReader reader(text);
  if (!reader.read()) return std::nullopt;
  return reader.trades(market);
}

Trades read_lenient(std::string_view text, types::Market market) {
  FrameReader reader;
  if (!nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader)) return {};
  auto trade = reader.trade(market);
  if (!trade) return {};
  Trades out;
  out.push_back(std::move(*trade));
  return out;
}

}  // namespace tw::adapters::binance::frame
