/*
 * Turns an engine computed set into the panel the page shows, and serialises a panel to ordered
 * JSON. build scores a private copy of the computed data and takes flags, badges and card rows
 * from the metrics layer. It attaches to each row the quality and note found under that row's key
 * in the computed quality map, then formats the price and the 24-hour change and adds the two
 * fixed text lists. not_offered gives a panel carrying only a reason, and to_json writes every
 * field in a fixed key order, with empty optionals as null.
 */
#include "bt/context/panel.h"

#include "bt/context/jsfmt.h"
#include "bt/context/metric_card.h"
#include "json/json.h"

namespace tw::bt::panel {

namespace {

using ojson = nlohmann::ordered_json;

// Copied into every built panel as its quirks; a panel from not_offered keeps an empty list.
const std::vector<std::string> kQuirks = {
    "Weekly volume median pairs spot and futures daily volumes by index, not by date.",
    "The scanner's volume-spike threshold is 1.8x, the analysis card's is 2.0x.",
    "A funding flip needs both the latest and the trailing-average rate to be at least 0.01% in magnitude, and "
    "compares the last SETTLED rate while the flag text shows the predicted one.",
    "'Funding avg (7d)' averages the 21 settlements before the latest, which is 7 days only for 8h-interval coins.",
};

// Copied into every built panel as its fixes; like the quirks, it stays empty when the panel is
// not offered.
const std::vector<std::string> kFixes = {
    "Funding is normalised to an 8h-equivalent using each symbol's real settlement interval (1h/4h/8h); the tool "
    "assumed 8h for every coin.",
    "The stress score only exists when all 6 components are available; otherwise it reads 'partial N/6' with no "
    "label. (The tool silently dropped missing components and always counted divergence.)",
};

// Serialises each item through the metrics layer's to_json overload for T and keeps the input
// order; an empty vector gives [] rather than null.
template <class T>
ojson list_json(const std::vector<T>& items) {
  ojson out = ojson::array();
  for (const auto& item : items) out.push_back(metrics::to_json(item));
  return out;
}

}  // namespace

// Each row becomes an object with its quality written as text. The panel's own optionals become
// JSON null when empty, so a not-offered panel still carries all 13 keys.
ojson to_json(const Panel& p) {
  ojson rows = ojson::array();
  for (const auto& r : p.rows)
    rows.push_back({{"label", r.label},
                    {"value", r.value},
                    {"flag", r.flag},
                    {"quality", engine::quality_text(r.quality)},
                    {"note", r.note}});
  ojson out;
  out["available"] = p.available;
  out["reason"] = p.reason ? ojson(*p.reason) : ojson(nullptr);
  out["price"] = p.price;
  out["price_quality"] = p.price_quality ? engine::to_json(*p.price_quality) : ojson(nullptr);
  out["change_24h"] = p.change_24h;
  out["change_positive"] = p.change_positive ? ojson(*p.change_positive) : ojson(nullptr);
  out["score"] = p.score ? metrics::to_json(*p.score) : ojson(nullptr);
  out["badges"] = list_json(p.badges);
  out["flags"] = list_json(p.flags);
  out["rows"] = std::move(rows);
  out["warnings"] = p.warnings;
  out["quirks"] = p.quirks;
  out["fixes"] = p.fixes;
  return out;
}

Panel not_offered(std::string reason) {
  Panel p;
  p.reason = std::move(reason);
  return p;
}

Panel build(const engine::Computed& computed, bool blind, double price_scale) {
  // calc_composite writes its results into the data it is given, so working on a copy leaves the
  // caller's computed set untouched; every later metrics call reads the scored copy.
  metrics::Data copy = computed.data;
  Panel p;
  p.score = metrics::calc_composite(copy);
  p.flags = metrics::build_flags(copy);
  p.badges = metrics::scanner_badges(copy, computed.funding_frac);
  // A card row's key is used only to look up its quality. A row whose key has no entry keeps
  // PanelRow's defaults: derived quality and an empty note.
  for (auto& row : metrics::card_rows(copy, blind)) {
    PanelRow out{std::move(row.label), std::move(row.value), row.highlight};
    if (auto q = computed.quality.find(row.key); q != computed.quality.end()) {
      out.quality = q->second.quality;
      out.note = q->second.note;
    }
    p.rows.push_back(std::move(out));
  }
  // Only the displayed price is scaled, so a close of 2 with price_scale 2.5 is formatted from 5;
  // with no price the text is N/A.
  p.price = copy.price ? jsfmt::fmt_price(price_scale * *copy.price) : "N/A";
  if (auto q = computed.quality.find("price"); q != computed.quality.end()) p.price_quality = q->second;
  p.change_24h = jsfmt::fmt_pct(copy.price_change_pct_24h, 2);
  // A change of exactly 0 counts as positive. A missing change leaves change_positive empty, which
  // to_json writes as null.
  if (copy.price_change_pct_24h) p.change_positive = *copy.price_change_pct_24h >= 0;
  p.warnings = computed.warnings;
  p.quirks = kQuirks;
  p.fixes = kFixes;
  p.available = true;
  return p;
}

}  // namespace tw::bt::panel
