/*
 * Converts Alert values to and from JSON through one table of member pointers. It also holds the
 * rules for an alert's kind, leg weight, measures, filtering and severity. object_of walks kFields
 * to build either a key-sorted or an insertion-ordered object. parse_alert accepts either a
 * 17-element array read by position or an object read by name, and passes each value to
 * read_field. The rule functions use neither the table nor one another, apart from the passes
 * overload.
 */
#include "feeds/onchain/alert.h"

#include "base/args.h"
#include "base/json.h"
#include "feeds/onchain/decode.h"
#include "json/json.h"

#include <array>
#include <cmath>
#include <variant>

namespace tw::feeds::onchain {

namespace {

template <class Json>
Json number(double v) {
  // JSON has no NaN or infinity, so non-finite numbers are written as null.
  return std::isfinite(v) ? Json(v) : Json(nullptr);
}

template <class Json>
Json optional_number(const std::optional<double>& v) {
  return v ? number<Json>(*v) : Json(nullptr);
}

// The fields in their order, each with how it is read and written.
using Member = std::variant<std::string Alert::*, int64_t Alert::*, double Alert::*, std::optional<double> Alert::*>;
struct Field {
  const char* name;
  Member member;
  bool required;
};
// The table order gives both the array positions that parse_alert reads and the key order of
// alert_text.
const std::array<Field, 17> kFields = {{
    {"id", &Alert::id, true},
    {"ts", &Alert::ts, true},
    {"chain", &Alert::chain, true},
    {"symbol", &Alert::symbol, true},
    {"amount", &Alert::amount, true},
    {"usd", &Alert::usd, true},
    {"pct_mcap", &Alert::pct_mcap, false},
    {"pct_vol", &Alert::pct_vol, false},
    {"from", &Alert::from, true},
    {"to", &Alert::to, true},
    {"from_label", &Alert::from_label, true},
    {"to_label", &Alert::to_label, true},
    {"kind", &Alert::kind, true},
    {"from_tier", &Alert::from_tier, false},
    {"to_tier", &Alert::to_tier, false},
    {"severity", &Alert::severity, true},
    {"tx", &Alert::tx, true},
}};

// With nlohmann::json the keys come out sorted, because its objects are std::map-backed; with
// ordered_json they follow kFields.
template <class Json>
Json object_of(const Alert& a) {
  Json out = Json::object();
  for (const Field& f : kFields) {
    std::visit(
        [&](auto m) {
          using T = std::remove_cvref_t<decltype(a.*m)>;
          if constexpr (std::is_same_v<T, double>) out[f.name] = number<Json>(a.*m);
          else if constexpr (std::is_same_v<T, std::optional<double>>) out[f.name] = optional_number<Json>(a.*m);
          else out[f.name] = a.*m;
        },
        f.member);
  }
  return out;
}

// A null optional number leaves the member unchanged. Other types go to base::ArgType<T>::read,
// and any read error is wrapped with the field name.
Result<void> read_field(Alert& a, const Field& f, const nlohmann::json& v) {
  auto bad = [&](const std::string& why) { return fail("invalid onchain alert: `" + std::string(f.name) + "`: " + why); };
  return std::visit(
      [&](auto m) -> Result<void> {
        using T = std::remove_cvref_t<decltype(a.*m)>;
        if constexpr (std::is_same_v<T, std::optional<double>>) {
          if (v.is_null()) return {};
          auto r = base::ArgType<double>::read(v);
          if (!r) return bad(r.error());
          a.*m = *r;
        } else {
          auto r = base::ArgType<T>::read(v);
          if (!r) return bad(r.error());
          a.*m = std::move(*r);
        }
        return {};
      },
      f.member);
}

}  // namespace

nlohmann::json alert_json(const Alert& a) { return object_of<nlohmann::json>(a); }

std::string alert_text(const Alert& a) { return object_of<nlohmann::ordered_json>(a).dump(); }

Result<Alert> parse_alert(std::string_view text) {
  auto parsed = base::parse_json(text, base::Duplicates::refuse);
  if (!parsed) return fail("invalid onchain alert: " + parsed.error().message);
  const nlohmann::json& v = *parsed;
  Alert a;
  // In array form the required flags are unused: every position must be present, and optional
  // fields may hold null.
  if (v.is_array()) {
    if (v.size() != kFields.size())
      return fail("invalid onchain alert: invalid length " + std::to_string(v.size()) + ", expected 17 elements");
    for (size_t i = 0; i < kFields.size(); ++i) {
      if (auto r = read_field(a, kFields[i], v[i]); !r) return std::unexpected(r.error());
    }
    return a;
  }
  if (!v.is_object()) return fail("invalid onchain alert: " + base::invalid_type(v, "struct Alert"));
  // Keys outside the table are ignored, absent optional fields keep the values of a
  // default-constructed Alert, and the first bad field ends parsing.
  for (const Field& f : kFields) {
    auto it = v.find(f.name);
    if (it == v.end()) {
      if (f.required) return fail("invalid onchain alert: missing field `" + std::string(f.name) + "`");
      continue;
    }
    if (auto r = read_field(a, f, *it); !r) return std::unexpected(r.error());
  }
  return a;
}

std::string classify(std::string_view from, std::string_view to, const std::optional<ExSide>& from_side,
                     const std::optional<ExSide>& to_side) {
  // Order matters: a transfer from the zero address is a mint even when it goes to a burn address.
  if (from == kZeroAddress) return "mint";
  if (to == kZeroAddress || to == kDeadAddress) return "burn";
  if (!from_side) {
    if (!to_side) return "wallet";
    return to_side->tier == "cold" ? "to_cold" : "deposit";
  }
  if (!to_side) return "withdrawal";
  // Exchange names are compared with ASCII case folding. For the same exchange, any pair of tiers
  // other than cold-to-hot or hot-to-cold falls through to internal, equal tiers included.
  const bool same = from_side->name.size() == to_side->name.size() &&
                    std::equal(from_side->name.begin(), from_side->name.end(), to_side->name.begin(), [](char a, char b) {
                      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
                      return lower(a) == lower(b);
                    });
  if (!same) return "ex_to_ex";
  if (from_side->tier == "cold" && to_side->tier == "hot") return "to_hot";
  if (from_side->tier == "hot" && to_side->tier == "cold") return "to_cold";
  return "internal";
}

// Uses topics[1] and topics[2] as the sender and receiver. A missing or non-string topic becomes
// an empty view, and a log that is not an object or has no topics array keeps the plain amount.
double leg_rank(const nlohmann::json& log, double amount) {
  if (!log.is_object()) return amount;
  auto topics = log.find("topics");
  if (topics == log.end() || !topics->is_array()) return amount;
  auto text = [&](size_t i) {
    return topics->size() > i && (*topics)[i].is_string() ? std::string_view((*topics)[i].get_ref<const std::string&>())
                                                          : std::string_view();
  };
  return leg_rank(text(1), text(2), amount);
}

// Mint and burn legs count double: an amount of 10 ranks 20.
double leg_rank(std::string_view from_topic, std::string_view to_topic, double amount) {
  // An absent topic is not the zero address.
  if (!from_topic.empty() && topic_addr(from_topic) == kZeroAddress) return 2 * amount;
  if (!to_topic.empty()) {
    const std::string to = topic_addr(to_topic);
    if (to == kZeroAddress || to == kDeadAddress) return 2 * amount;
  }
  return amount;
}

// Example: an amount of 1,000 at price 2 gives a usd of 2,000. With an mcap of 100,000 that is 2%,
// but with an mcap of 3,000 it is about 67% and the result is discarded. fallback_vol is used when
// vol is not positive, and pct_vol stays empty if neither is positive.
std::optional<Measures> measure(double amount, double price, double mcap, double vol, double fallback_vol) {
  Measures m;
  m.usd = amount * price;
  if (mcap > 0) {
    m.pct_mcap = m.usd / mcap * 100;
    if (*m.pct_mcap > 50) return std::nullopt;
  }
  const double volume = vol > 0 ? vol : fallback_vol;
  if (volume > 0) m.pct_vol = m.usd / volume * 100;
  return m;
}

bool passes(const OnchainCfg& cfg, bool has_mcap, bool has_vol, std::string_view kind, double usd, double pct_mcap,
            double pct_vol) {
  // Checks run in order: internal suppression, the big-USD bypass, the small-cap rule, the min_usd
  // floor, then either percentage. A zero big_usd or small_pct_mcap disables its rule.
  if (kind == "internal" && !cfg.show_internal) return false;
  if (cfg.big_usd > 0 && usd >= cfg.big_usd) return true;
  if (cfg.small_pct_mcap > 0 && usd >= cfg.small_usd && has_mcap && pct_mcap >= cfg.small_pct_mcap) return true;
  if (usd < cfg.min_usd) return false;
  if (has_mcap && pct_mcap >= cfg.min_pct_mcap) return true;
  return has_vol && pct_vol >= cfg.min_pct_vol;
}

bool passes(const OnchainCfg& cfg, std::string_view kind, const Measures& m) {
  // Absent measures are passed as false with 0, so their percentage rules cannot fire.
  return passes(cfg, m.pct_mcap.has_value(), m.pct_vol.has_value(), kind, m.usd, m.pct_mcap.value_or(0),
                m.pct_vol.value_or(0));
}

// Absent shares count as 0. A pct_mcap of 1 with a pct_vol of 8 is medium, because 8 reaches 7.
std::string severity(const std::optional<double>& pct_mcap, const std::optional<double>& pct_vol) {
  const double mcap = pct_mcap.value_or(0);
  const double vol = pct_vol.value_or(0);
  if (mcap >= 2 || vol >= 20) return "high";
  if (mcap >= 0.75 || vol >= 7) return "medium";
  return "minor";
}

}  // namespace tw::feeds::onchain
