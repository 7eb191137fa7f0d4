/*
 * Gathers what a move window's own market data lacks: the latest earlier move of the coin that
 * ended before the pre-window, the coin's stored on-chain alerts, and its token unlocks in the
 * week after the start. A prior move narrows the alert lookback from three days to four hours.
 * Alerts before the start set yes/no flags, but only if the watcher stored any alert in the
 * lookback or the coin has one before the start. The unlock flag is set only once the calendar is
 * ready.
 */
#include "analyzer/context.h"

#include <algorithm>
#include <optional>

#include "analyzer/json_int.h"
#include "analyzer/window.h"
#include "base/json.h"
#include "store/db.h"

namespace tw::analyzer {

namespace {

using nlohmann::json;

// The reach of the prior-move search, and the alert lookback when no prior move is found.
constexpr int64_t kPriorLookback = 259'200'000;  // 3 days
constexpr int64_t kShortLookback = 14'400'000;   // 4 hours
constexpr int64_t kUnlockHorizon = 604'800'000;  // 7 days
constexpr const char* kKinds[] = {"deposit", "withdrawal", "wallet", "to_cold", "to_hot",
                                  "ex_to_ex", "internal", "contract", "mint", "burn"};

// An alert's time; one without an integer "ts" counts as 0, so as before the start.
int64_t alert_ts(const json& a) {
  if (!a.is_object() || !a.contains("ts")) return 0;
  return exact_i64(a["ts"]).value_or(0);
}

bool has_text(const json& a, const char* key, const std::string& text) {
  if (!a.is_object()) return false;
  auto it = a.find(key);
  return it != a.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

}  // namespace

Context window_context(store::Db& db, const ContextInput& in) {
  Context out;
  const int64_t t0 = in.start - kPreWindowMs;

  std::optional<int64_t> prior;
  for (const auto* list : {in.earlier_moves, in.run_moves}) {
    if (!list) continue;
    // A move counts when it started at most three days before the start, inclusive, and both its
    // end and its peak fall before the pre-window start t0; the latest such start wins.
    for (const auto& m : *list)
      if (m.start >= in.start - kPriorLookback && std::max(m.end, m.peak) < t0) prior = std::max(prior.value_or(m.start), m.start);
  }
  const int64_t from = prior ? in.start - kShortLookback : in.start - kPriorLookback;

  json alerts = json::array();
  for (const auto& text : db.get_feed_sym_range("onchain", in.symbol, from, std::max(in.t1, in.start))) {
    auto parsed = base::parse_json(text);
    if (parsed) alerts.push_back(std::move(*parsed));
  }
  // Counts alerts of every symbol, not only this one. Another coin's alert alone therefore sets
  // watched, and this coin's flags come out false instead of absent.
  const int64_t watched = db.count_feed("onchain", from, in.start);
  std::vector<const json*> before;
  for (const auto& a : alerts)
    if (alert_ts(a) < in.start) before.push_back(&a);

  out.onchain = {{"from", from},
                 {"lookback", prior ? "4h" : "3d"},
                 {"prior_move", prior ? json(*prior) : json(nullptr)},
                 {"watcher_had_alerts", watched > 0},
                 {"alerts", alerts}};
  if (watched > 0 || !before.empty()) {
    out.flags["onchain_any"] = !before.empty();
    out.flags["onchain_high"] = std::any_of(before.begin(), before.end(), [](const json* a) { return has_text(*a, "severity", "high"); });
    for (const char* kind : kKinds)
      out.flags[std::string("onchain:") + kind] =
          std::any_of(before.begin(), before.end(), [&](const json* a) { return has_text(*a, "kind", kind); });
  }

  out.unlocks = json::array();
  if (in.unlocks && in.unlocks->is_object()) {
    auto items = in.unlocks->find("items");
    if (items != in.unlocks->end() && items->is_array()) {
      for (const auto& item : *items) {
        if (!item.is_object() || !has_text(item, "symbol", in.symbol) || !item.contains("ts")) continue;
        auto ts = exact_i64(item["ts"]);
        // Both ends are inclusive, so an unlock exactly seven days after the start is kept. The ts
        // must be an exact integer, so a float ts drops the item.
        if (!ts || *ts < in.start || *ts > in.start + kUnlockHorizon) continue;
        json kept = json::object();
        for (const char* key : {"ts", "name", "coin", "tokens", "usd", "pct_circ", "insider_pct"})
          kept[key] = item.contains(key) ? item[key] : json(nullptr);
        out.unlocks.push_back(std::move(kept));
      }
    }
  }
  if (in.unlocks_ready) out.flags["unlock_7d"] = !out.unlocks.empty();
  out.flags["prior_move"] = prior.has_value();
  return out;
}

}  // namespace tw::analyzer
