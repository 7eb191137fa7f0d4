#include "adapters/venue_binance_wire_frame.h"

#include "base/num.h"
#include "json/json.h"

#include <simdjson.h>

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

// One scalar of the plain shape as the on-demand reader met it; a text is a view into the reader's copy
// of the frame (it holds no escapes, so its bytes are its value).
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

// ---- the on-demand reader ---------------------------------------------------------------------

namespace od = simdjson::ondemand;

// What the plain shape allows of a text: printable ASCII without escapes, read from just after its
// opening quote (simdjson has checked that the text ends). Anything else is left to the lenient reader.
bool plain_text_at(const char* p, std::string_view& out) {
  const char* start = p;
  for (;; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') break;
    if (c == '\\' || c < 0x20 || c >= 0x80) return false;
  }
  out = std::string_view(start, static_cast<size_t>(p - start));
  return true;
}

// One scalar of the plain shape: a plain text, a whole number in the signed 64-bit range, a boolean
// or null. Fractions, larger numbers, objects and arrays are given up on.
bool plain_scalar(od::value value, PlainValue& out) {
  od::json_type type;
  if (value.type().get(type)) return false;
  switch (type) {
    case od::json_type::string: {
      od::raw_json_string raw;
      if (value.get_raw_json_string().get(raw)) return false;
      out.kind = PlainValue::Kind::text;
      return plain_text_at(raw.raw(), out.text);
    }
    case od::json_type::number: {
      od::number_type number;
      if (value.get_number_type().get(number) || number != od::number_type::signed_integer) return false;
      out.kind = PlainValue::Kind::integer;
      return !value.get_int64().get(out.i);
    }
    case od::json_type::boolean:
      out.kind = PlainValue::Kind::boolean;
      return !value.get_bool().get(out.b);
    case od::json_type::null:
      out.kind = PlainValue::Kind::null;
      return value.is_null();
    default:
      return false;
  }
}

bool plain_key(od::field& member, std::string_view& key) { return plain_text_at(member.key().raw(), key); }

// The frame through simdjson's on-demand parser, every value visited once and checked, so that whatever
// it answers is what a parsed document says. Gives up (nothing) on whatever leaves the plain shape.
class OnDemandReader {
 public:
  std::optional<Trades> read(std::string_view text, types::Market market) {
    // simdjson reads a little past the end of its input: the frame goes into a buffer with room for that.
    buffer_.assign(text);
    buffer_.resize(text.size() + simdjson::SIMDJSON_PADDING);
    od::document doc;
    if (parser_.iterate(buffer_.data(), text.size(), buffer_.size()).get(doc)) return std::nullopt;
    od::object top;
    if (doc.get_object().get(top)) return std::nullopt;
    bool data_seen = false;
    bool data_is_object = false;
    unsigned seen = 0;
    PlainValue fields[kFields];
    for (auto member_result : top) {
      od::field member;
      std::string_view key;
      if (std::move(member_result).get(member) || !plain_key(member, key)) return std::nullopt;
      if (key != "data") {
        PlainValue ignored;
        if (!plain_scalar(member.value(), ignored)) return std::nullopt;
        continue;
      }
      if (data_seen) return std::nullopt;  // which "data" counts is the lenient reader's to say
      data_seen = true;
      od::json_type type;
      if (member.value().type().get(type)) return std::nullopt;
      if (type != od::json_type::object) {
        PlainValue ignored;
        if (!plain_scalar(member.value(), ignored)) return std::nullopt;
        continue;
      }
      data_is_object = true;
      od::object data;
      if (member.value().get_object().get(data)) return std::nullopt;
      for (auto inner_result : data) {
        od::field inner;
        std::string_view inner_key;
        if (std::move(inner_result).get(inner) || !plain_key(inner, inner_key)) return std::nullopt;
        PlainValue value;
        if (!plain_scalar(inner.value(), value)) return std::nullopt;
        const Field f = field_of(inner_key);
        if (f == kNone) continue;
        if (seen & (1u << f)) return std::nullopt;  // a kept member seen twice
        seen |= 1u << f;
        fields[f] = value;
      }
    }
    const char* rest = nullptr;
    if (!doc.current_location().get(rest)) return std::nullopt;  // something after the object
    Trades out;
    if (!data_is_object) return out;
    const PlainValue& s = fields[kS];
    const PlainValue& m = fields[kM];
    if (s.kind != PlainValue::Kind::text || m.kind != PlainValue::Kind::boolean) return out;
    types::NormalizedTrade t = base_trade(market);
    t.symbol.assign(s.text);
    t.price = fields[kP].as_double();
    t.size = fields[kQ].as_double();
    t.ts = fields[kT].as_int();
    t.id = fields[kA].as_int();
    t.is_buyer_maker = m.b;
    out.push_back(std::move(t));
    return out;
  }

 private:
  od::parser parser_;
  std::string buffer_;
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

std::optional<Trades> read_ondemand(std::string_view text, types::Market market) {
  thread_local OnDemandReader reader;  // its parser's buffers are reused frame after frame
  return reader.read(text, market);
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
