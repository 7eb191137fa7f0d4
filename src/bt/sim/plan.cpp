/*
 * Reads trade plans and simulation settings from JSON, writes them back, checks a plan against the
 * trading rules and sizes its position. read_plan reads the keys in a fixed order and stops at the
 * first refusal, so a caller sees one message; parse_plan adds refusal of repeated keys on top of
 * it. validate and size_position both resolve a market entry to the given market price.
 * size_position relies on validate having passed, since it divides by the weighted stop distance.
 */
#include "bt/sim/plan.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "base/num.h"

namespace tw::bt::sim {

namespace {

using base::Fields;
using base::Read;

// Only the two exact lowercase texts are accepted; a non-string or any other text is refused with
// a message naming both variants.
Read<Side> read_side(const nlohmann::json& v) {
  if (!v.is_string()) return std::unexpected(base::invalid_type(v, "`long` or `short`"));
  const auto& text = v.get_ref<const std::string&>();
  if (text == "long") return Side::Long;
  if (text == "short") return Side::Short;
  return std::unexpected("unknown variant `" + text + "`, expected `long` or `short`");
}

// Both fields go through Fields, so `price` may be left out for a market entry while `pct` is
// required; the first failing field's text is returned.
Read<EntrySpec> read_entry(const nlohmann::json& v) {
  Fields f(v, "struct EntrySpec");
  if (!f.ok()) return std::unexpected(f.refusal());
  auto price = f.get<std::optional<double>>("price");
  if (!price) return std::unexpected(price.error());
  auto pct = f.get<double>("pct");
  if (!pct) return std::unexpected(pct.error());
  return EntrySpec{*price, *pct};
}

// Unlike an entry, a target must carry a price.
Read<TpSpec> read_tp(const nlohmann::json& v) {
  Fields f(v, "struct TpSpec");
  if (!f.ok()) return std::unexpected(f.refusal());
  auto price = f.get<double>("price");
  if (!price) return std::unexpected(price.error());
  auto pct = f.get<double>("pct");
  if (!pct) return std::unexpected(pct.error());
  return TpSpec{*price, *pct};
}

// A missing price is written as an explicit null rather than left out, so every entry object has
// the same two keys.
nlohmann::ordered_json entry_json(const EntrySpec& e) {
  nlohmann::ordered_json out;
  out["price"] = e.price ? nlohmann::ordered_json(*e.price) : nlohmann::ordered_json(nullptr);
  out["pct"] = e.pct;
  return out;
}

// An entry with its price resolved, in the form validate checks.
struct Priced {
  double price;
  double pct;
};

// Entry 1 always comes first, and a market entry 1 takes the market price. A priceless entry 2
// becomes NaN, which fails every comparison; validate refuses that case before it calls this.
std::vector<Priced> entries_of(const Plan& plan, double market_price) {
  std::vector<Priced> out{{plan.entry1.price.value_or(market_price), plan.entry1.pct}};
  if (plan.entry2) out.push_back({plan.entry2->price.value_or(NAN), plan.entry2->pct});
  return out;
}

// Tolerance for sums of percentages: 99.9999995 passes, 99.5 does not.
bool near_100(double sum) { return std::fabs(sum - 100.0) <= 1e-6; }

// Taker fee and slippages: from zero up to, but not including, 0.1.
bool fee_like(double v) { return v >= 0 && v < 0.1; }
// A negative maker fee is a rebate: a limit fill then earns its fee instead of paying it.
bool maker_fee_like(double v) { return v > -0.1 && v < 0.1; }

}  // namespace

// Keys are read in the order side, entry1, entry2, sl, tps, then the flags and texts, so when
// several are wrong the first in this order is the one reported.
Read<Plan> read_plan(const nlohmann::json& value) {
  Fields f(value, "struct Plan");
  if (!f.ok()) return std::unexpected(f.refusal());
  Plan plan;
  auto side_value = f.get<nlohmann::json>("side");
  if (!side_value) return std::unexpected(side_value.error());
  auto side = read_side(*side_value);
  if (!side) return std::unexpected(side.error());
  plan.side = *side;
  auto entry1_value = f.get<nlohmann::json>("entry1");
  if (!entry1_value) return std::unexpected(entry1_value.error());
  auto entry1 = read_entry(*entry1_value);
  if (!entry1) return std::unexpected(entry1.error());
  plan.entry1 = *entry1;
  // entry2 is looked up directly rather than through Fields, so a missing key and an explicit null
  // both leave it empty.
  if (auto it = value.find("entry2"); it != value.end() && !it->is_null()) {
    auto entry2 = read_entry(*it);
    if (!entry2) return std::unexpected(entry2.error());
    plan.entry2 = *entry2;
  }
  auto sl = f.get<double>("sl");
  if (!sl) return std::unexpected(sl.error());
  plan.sl = *sl;
  // A missing `tps` leaves no targets; a present one must be an array, and any item that fails to
  // read as a target refuses the whole plan.
  if (auto it = value.find("tps"); it != value.end()) {
    if (!it->is_array()) return std::unexpected(base::invalid_type(*it, "a sequence"));
    for (const auto& item : *it) {
      auto tp = read_tp(item);
      if (!tp) return std::unexpected(tp.error());
      plan.tps.push_back(*tp);
    }
  }
  auto be = f.get<std::optional<bool>>("be_after_tp1");
  if (!be) return std::unexpected(be.error());
  // Left out, the flag is false.
  plan.be_after_tp1 = be->value_or(false);
  auto expire = f.get<std::optional<int64_t>>("expire_minutes");
  if (!expire) return std::unexpected(expire.error());
  // Kept optional: no expiry when absent. The range is not checked here; the simulator clamps it.
  plan.expire_minutes = *expire;
  auto tag = f.get<std::optional<std::string>>("tag");
  if (!tag) return std::unexpected(tag.error());
  plan.tag = tag->value_or("");
  auto note = f.get<std::optional<std::string>>("note");
  if (!note) return std::unexpected(note.error());
  plan.note = note->value_or("");
  return plan;
}

// A syntax error or a repeated key is returned as the parser's message before any field is read.
Read<Plan> parse_plan(std::string_view text) {
  auto parsed = base::parse_json(text, base::Duplicates::refuse);
  if (!parsed) return std::unexpected(parsed.error().message);
  return read_plan(*parsed);
}

// Every key is written, defaults included, so parse_plan of the dump yields an equal plan.
nlohmann::ordered_json to_json(const Plan& plan) {
  nlohmann::ordered_json out;
  out["side"] = plan.side == Side::Long ? "long" : "short";
  out["entry1"] = entry_json(plan.entry1);
  out["entry2"] = plan.entry2 ? entry_json(*plan.entry2) : nlohmann::ordered_json(nullptr);
  out["sl"] = plan.sl;
  out["tps"] = nlohmann::ordered_json::array();
  for (const auto& tp : plan.tps) out["tps"].push_back({{"price", tp.price}, {"pct", tp.pct}});
  out["be_after_tp1"] = plan.be_after_tp1;
  out["expire_minutes"] = plan.expire_minutes ? nlohmann::ordered_json(*plan.expire_minutes) : nlohmann::ordered_json(nullptr);
  out["tag"] = plan.tag;
  out["note"] = plan.note;
  return out;
}

// A non-object is unreadable as a whole.
std::optional<SimConfig> read_config(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const SimConfig defaults;
  SimConfig cfg;
  // Each pair ties a key to the member it fills. An absent key keeps its default, and integers
  // pass is_number and are read as doubles.
  for (auto [key, field] : {std::pair{"maker_fee", &cfg.maker_fee}, std::pair{"taker_fee", &cfg.taker_fee},
                            std::pair{"slippage", &cfg.slippage}, std::pair{"slippage_shitcoins", &cfg.slippage_shitcoins},
                            std::pair{"account", &cfg.account}, std::pair{"risk_pct", &cfg.risk_pct}}) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (!it->is_number()) return std::nullopt;
    *field = it->get<double>();
    // A non-finite value makes the whole object unreadable rather than taking a default.
    if (!std::isfinite(*field)) return std::nullopt;
  }
  if (auto it = value.find("sl_first"); it != value.end()) {
    if (!it->is_boolean()) return std::nullopt;
    cfg.sl_first = it->get<bool>();
  }
  // A value out of range falls back on its own: the trader's other settings (their 1R above all)
  // still hold, as the page shows them.
  if (!(cfg.account > 0)) cfg.account = defaults.account;
  // Risk must be above 0 and at most 100: a risk_pct of 101 falls back to 1, while a valid taker
  // fee beside it stays.
  if (!(cfg.risk_pct > 0 && cfg.risk_pct <= 100)) cfg.risk_pct = defaults.risk_pct;
  // Only the maker fee may be negative, down to but not including -0.1.
  if (!maker_fee_like(cfg.maker_fee)) cfg.maker_fee = defaults.maker_fee;
  if (!fee_like(cfg.taker_fee)) cfg.taker_fee = defaults.taker_fee;
  if (!fee_like(cfg.slippage)) cfg.slippage = defaults.slippage;
  if (!fee_like(cfg.slippage_shitcoins)) cfg.slippage_shitcoins = defaults.slippage_shitcoins;
  return cfg;
}

nlohmann::ordered_json to_json(const SimConfig& cfg) {
  nlohmann::ordered_json out;
  out["maker_fee"] = cfg.maker_fee;
  out["taker_fee"] = cfg.taker_fee;
  out["slippage"] = cfg.slippage;
  out["slippage_shitcoins"] = cfg.slippage_shitcoins;
  out["account"] = cfg.account;
  out["risk_pct"] = cfg.risk_pct;
  out["sl_first"] = cfg.sl_first;
  return out;
}

// Rules are checked in a fixed order, and only the first broken one is returned.
std::optional<std::string> validate(const Plan& plan, double market_price) {
  const double dir = direction(plan.side);
  // Checked first, so a priceless entry 2 is reported as such rather than as a non-positive price.
  if (plan.entry2 && !plan.entry2->price) return "Entry 2 must be a limit price";
  const auto entries = entries_of(plan, market_price);
  double sum = 0;
  for (const auto& e : entries) sum += e.pct;
  if (!near_100(sum)) return "Entry sizes must add up to 100% (got " + base::shortest_decimal(sum) + ")";
  // The negated comparisons also refuse a NaN size or price.
  for (const auto& e : entries)
    if (!(e.pct > 0) || !(e.price > 0)) return "Entry prices and sizes must be positive";
  // Multiplying by dir gives one test for both sides: a long's stop must be below every entry, a
  // short's above it. Equality counts as broken.
  for (const auto& e : entries)
    if (!(dir * (e.price - plan.sl) > 0)) return "Stop loss must be on the losing side of every entry";
  if (plan.tps.size() > 3) return "At most 3 take profits";
  // Without targets the plan is valid; the target rules below apply only when some exist.
  if (plan.tps.empty()) return std::nullopt;
  double tp_sum = 0;
  for (const auto& tp : plan.tps) tp_sum += tp.pct;
  if (!near_100(tp_sum)) return "TP sizes must add up to 100% (got " + base::shortest_decimal(tp_sum) + ")";
  for (const auto& tp : plan.tps) {
    if (!(tp.pct > 0)) return "TP sizes must be positive";
    // Each target must beat every entry, not only entry 1: long entries at 100 and 98 need targets
    // above 100.
    for (const auto& e : entries)
      if (!(dir * (tp.price - e.price) > 0)) return "Take profits must be on the winning side of every entry";
  }
  // Sorting a copy by dir * price puts the nearest target first for either side. stable_sort keeps
  // equal prices in place, so two targets at 105 pass.
  auto sorted = plan.tps;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [dir](const TpSpec& a, const TpSpec& b) { return dir * a.price < dir * b.price; });
  for (size_t i = 0; i < sorted.size(); ++i)
    if (sorted[i].price != plan.tps[i].price) return "TP1 must be the closest target, then TP2, then TP3";
  return std::nullopt;
}

// Expects a plan that passed validate, where the size-weighted stop distance is positive. Example:
// 1% of 10000 is 100 USD. Entries of 50% at 100 and 50% at 98 with a stop at 95 give 0.5*5 + 0.5*3
// = 4, so 25 coins, 12.5 per entry.
Sizing size_position(const Plan& plan, const SimConfig& cfg, double market_price) {
  Sizing out;
  out.risk_usd = cfg.account * cfg.risk_pct / 100.0;
  const double e1 = plan.entry1.price.value_or(market_price);
  double distance = plan.entry1.pct / 100.0 * std::fabs(e1 - plan.sl);
  if (plan.entry2) distance += plan.entry2->pct / 100.0 * std::fabs(plan.entry2->price.value_or(NAN) - plan.sl);
  out.position_qty = out.risk_usd / distance;
  out.entry1_qty = plan.entry1.pct / 100.0 * out.position_qty;
  if (plan.entry2) out.entry2_qty = out.position_qty * plan.entry2->pct / 100.0;
  return out;
}

}  // namespace tw::bt::sim
