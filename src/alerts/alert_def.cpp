/*
 * Reads, writes and checks stored alert rules. read_stored_list first parses the stored text with
 * duplicate keys refused. If that fails, it reparses leniently and runs DuplicateScan over the
 * same text to learn which top-level elements repeat a key; those elements are set aside whole.
 * Every other element goes through read_alert, which requires the six core fields and fills the
 * missing optional ones with an empty note or zero. checked_for_save upper-cases and checks the
 * symbol and kind, and requires a positive finite threshold only for enabled rules of kinds that
 * have one.
 */
#include "alerts/alert_def.h"

#include <array>
#include <cmath>
#include <set>
#include <utility>

#include "base/json.h"
#include "base/num.h"
#include "base/symbol.h"

namespace tw::alerts {

namespace {

using json = nlohmann::json;

// kind_from searches this table linearly, and checked_for_save rejects any kind missing from it as
// unknown.
constexpr std::array<std::pair<std::string_view, Kind>, 11> kKinds = {{
    {"price_above", Kind::price_above},
    {"price_below", Kind::price_below},
    {"whale", Kind::whale},
    {"pct_change", Kind::pct_change},
    {"delta_window", Kind::delta_window},
    {"cvd_session", Kind::cvd_session},
    {"oi_spike", Kind::oi_spike},
    {"funding_above", Kind::funding_above},
    {"funding_below", Kind::funding_below},
    {"bar_delta", Kind::bar_delta},
    {"imbalance", Kind::imbalance},
}};

// Finds the elements of a top-level array that name a key twice in some object inside them. The
// lenient parse keeps only the last value of such a key, so the rule would read differently from
// what was stored; it is set aside instead.
class DuplicateScan final : public nlohmann::json_sax<json> {
 public:
  // Holds zero-based indices of top-level elements that repeat a key, counted the same way
  // read_stored_list numbers the elements.
  std::set<long> bad;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  // value() runs before the push, while the frame stack still shows whether this object sits
  // directly in the top-level array.
  bool start_object(std::size_t) override {
    value();
    frames_.push_back(Frame{true, {}});
    return true;
  }
  bool key(string_t& k) override {
    // Keys are compared only within the innermost open object, so the same key in two sibling or
    // nested objects is not a duplicate.
    if (!frames_.empty() && !frames_.back().keys.insert(k).second) bad.insert(element_);
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    value();
    frames_.push_back(Frame{false, {}});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    bool object;
    std::set<std::string> keys;
  };
  // A value that starts directly inside the top-level array begins the next element.
  bool value() {
    // Only a value directly inside an outermost array counts. For [{...}, 3], the object makes
    // element_ 0 and the 3 makes it 1. A top-level object never moves it.
    if (frames_.size() == 1 && !frames_.front().object) ++element_;
    return true;
  }
  std::vector<Frame> frames_;
  long element_ = -1;
};

template <class T>
bool take(base::Read<T> r, T& out, std::string& why) {
  if (!r) {
    why = std::move(r.error());
    return false;
  }
  out = std::move(*r);
  return true;
}

}  // namespace

std::optional<Kind> kind_from(std::string_view text) {
  for (const auto& [name, kind] : kKinds)
    if (name == text) return kind;
  return std::nullopt;
}

bool is_trade_kind(std::string_view text) { return text == "price_above" || text == "price_below" || text == "whale"; }

// Accepts numbers and numeric strings. A missing key, any other type or non-object params reads as
// 0, which checked_for_save rejects as not positive.
double AlertDef::num(std::string_view name) const {
  if (!params.is_object()) return 0;
  auto it = params.find(name);
  if (it == params.end()) return 0;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) return base::parse_double(it->get_ref<const std::string&>()).value_or(0);
  return 0;
}

std::string AlertDef::text(std::string_view name) const {
  if (!params.is_object()) return {};
  auto it = params.find(name);
  if (it == params.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

nlohmann::ordered_json to_json(const AlertDef& def) {
  nlohmann::ordered_json j;
  j["id"] = def.id;
  j["symbol"] = def.symbol;
  j["kind"] = def.kind;
  j["enabled"] = def.enabled;
  j["once"] = def.once;
  j["cooldown_s"] = def.cooldown_s;
  // Non-object params are written as {}, so the stored form always holds a map that read_alert
  // accepts.
  j["params"] = def.params.is_object() ? nlohmann::ordered_json(def.params) : nlohmann::ordered_json::object();
  j["note"] = def.note;
  j["last_fired"] = def.last_fired;
  j["fired_count"] = def.fired_count;
  return j;
}

base::Read<AlertDef> read_alert(const json& value) {
  base::Fields f(value, "struct AlertDef");
  if (!f.ok()) return std::unexpected(f.refusal());
  AlertDef d;
  std::string why;
  std::optional<json> params;
  std::optional<std::string> note;
  std::optional<int64_t> last_fired, fired_count;
  bool ok = take(f.get<std::string>("id"), d.id, why) && take(f.get<std::string>("symbol"), d.symbol, why) &&
            take(f.get<std::string>("kind"), d.kind, why) && take(f.get<bool>("enabled"), d.enabled, why) &&
            take(f.get<bool>("once"), d.once, why) && take(f.get<int64_t>("cooldown_s"), d.cooldown_s, why) &&
            take(f.get<std::optional<json>>("params"), params, why) &&
            take(f.get<std::optional<std::string>>("note"), note, why) &&
            take(f.get<std::optional<int64_t>>("last_fired"), last_fired, why) &&
            take(f.get<std::optional<int64_t>>("fired_count"), fired_count, why);
  if (!ok) return std::unexpected(std::move(why));
  // params that are present but not a map reject the whole rule. Absent params leave d.params at
  // its default.
  if (params) {
    if (!params->is_object()) return std::unexpected(base::invalid_type(*params, "a map"));
    d.params = std::move(*params);
  }
  d.note = note.value_or("");
  d.last_fired = last_fired.value_or(0);
  d.fired_count = fired_count.value_or(0);
  return d;
}

StoredList read_stored_list(std::string_view text) {
  StoredList out;
  std::set<long> duplicated;
  auto strict = base::parse_json(text, base::Duplicates::refuse);
  json doc;
  if (strict) {
    doc = std::move(*strict);
  } else {
    auto lenient = base::parse_json(text, base::Duplicates::allow);
    // Text that neither parse accepts returns a list with readable still false.
    if (!lenient) return out;
    doc = std::move(*lenient);
    DuplicateScan scan;
    try {
      json::sax_parse(text, &scan);
    } catch (const std::exception&) {
      // The lenient parse accepted the text, so this does not happen; treat it as unreadable.
      return out;
    }
    duplicated = std::move(scan.bad);
  }
  // A document that is not an array is also unreadable, with no rules and no set-aside elements.
  if (!doc.is_array()) return out;
  out.readable = true;
  long index = 0;
  for (auto& element : doc) {
    // index advances once per element in document order, matching the scan's element_. A flagged
    // element is set aside without being read, since the lenient parse kept only the last value of
    // its repeated key.
    auto rule = duplicated.count(index++) ? base::Read<AlertDef>(std::unexpected("duplicate key")) : read_alert(element);
    if (rule) out.rules.push_back(std::move(*rule));
    else out.unreadable.push_back(std::move(element));
  }
  return out;
}

Result<AlertDef> checked_for_save(AlertDef def) {
  // The id is how the rule is replaced, deleted and fired: a rule without one could never be.
  if (def.id.empty()) return fail("an alert needs an id");
  // Only ASCII lower-case letters are raised before valid_symbol checks the result.
  for (char& c : def.symbol)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!base::valid_symbol(def.symbol)) return fail("invalid symbol");
  auto kind = kind_from(def.kind);
  if (!kind) return fail("unknown alert kind `" + def.kind + "`");
  // delta_window, cvd_session, the two funding kinds and imbalance have no threshold here, so
  // their params are not checked.
  const char* threshold = nullptr;
  switch (*kind) {
    case Kind::price_above:
    case Kind::price_below: threshold = "price"; break;
    case Kind::whale: threshold = "notional"; break;
    case Kind::pct_change:
    case Kind::oi_spike: threshold = "pct"; break;
    case Kind::bar_delta: threshold = "value"; break;
    default: break;
  }
  // A switched-off rule cannot fire, so an old rule with a bad threshold can still be switched off.
  if (threshold && def.enabled) {
    const double v = def.num(threshold);
    // The negated form also rejects NaN, because NaN fails both tests. Zero, negative values and
    // missing keys, which num reads as 0, all fail.
    if (!(std::isfinite(v) && v > 0))
      return fail(std::string(def.kind) + " needs a positive `" + threshold + "`");
  }
  return def;
}

}  // namespace tw::alerts
