// Reading the journal back for the review, and the pieces derived from the stored plan and log.
#include <cmath>
#include <string_view>

#include "base/num.h"
#include "bt/review/review.h"
#include "bt/sim/counterfactual.h"
#include "bt/sim/json_num.h"

namespace tw::bt::review {

namespace {

using nlohmann::json;

// Stored texts are the application's own, but an old or hand-edited row must not stop the review.
json parse_or_null(const std::string& text) {
  // Parses without exceptions. A failed parse yields a discarded value, which becomes JSON null so
  // later member lookups simply find nothing.
  json v = json::parse(text, nullptr, false);
  return v.is_discarded() ? json(nullptr) : v;
}

// A missing column and an unparsable text both give nullopt. A text that parses to JSON null is
// kept as a present null.
std::optional<json> parse_context(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  json v = json::parse(*text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// Answers nullptr for a non-object or a missing key, so lookups can be chained on a plan of any
// shape.
const json* member_of(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Only JSON numbers count; a numeric-looking string gives nullopt.
std::optional<double> number_member(const json& v, const char* key) {
  const json* m = member_of(v, key);
  if (!m || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

// Any non-zero integer reads as true.
bool flag(const SQLite::Column& c) { return db::col_i64(c) != 0; }

// Column indexes follow load's trade SELECT exactly; adding or moving a column there means
// shifting every index here. The plan-derived fields are filled only after plan, events and
// context are parsed.
RTrade trade_from_row(SQLite::Statement& q) {
  auto col = [&](int i) { return q.getColumn(i); };
  RTrade t;
  t.id = db::col_i64(col(0));
  t.plan_ms = db::col_i64(col(1));
  t.mode = db::col_text(col(2));
  t.symbol = db::col_text(col(3));
  t.side = db::col_text(col(4));
  t.tf = db::col_text(col(5));
  t.tag = db::col_text(col(6));
  t.blind = flag(col(7));
  t.net_r = db::col_f64(col(8));
  t.net_usd = db::col_f64(col(9));
  t.pct_account = db::col_f64(col(10));
  t.fees_usd = db::col_f64(col(11));
  t.funding_usd = db::col_f64(col(12));
  t.mfe_r = db::col_opt_f64(col(13));
  t.mae_r = db::col_opt_f64(col(14));
  t.close_reason = db::col_text(col(15));
  // Used only for hold_min. A trade without it gets no hold_min; otherwise the saturated
  // difference is divided with truncation toward zero, e.g. 150000 ms gives 2 minutes.
  const auto closed_ms = db::col_opt_i64(col(16));
  t.decision_bars = db::col_i64(col(17));
  t.entry2_planned = flag(col(18));
  t.entry2_filled = flag(col(19));
  for (int i = 0; i < 3; ++i) t.tp_hit[i] = flag(col(20 + i));
  t.stopped = flag(col(23));
  t.sl_then_tp1 = flag(col(24));
  t.r_without_entry2 = db::col_opt_f64(col(25));
  t.plan = parse_or_null(db::col_text(col(26)));
  t.events = parse_or_null(db::col_text(col(27)));
  t.context = parse_context(db::col_opt_text(col(28)));

  // A corrupt row's times must not overflow the subtraction.
  if (closed_ms) t.hold_min = base::sat_sub(*closed_ms, t.plan_ms) / 60'000;
  // Only a string note is copied; any other type leaves note empty, which the report treats as no
  // note.
  if (const json* note = member_of(t.plan, "note"); note && note->is_string()) t.note = note->get<std::string>();
  const json* entry1 = member_of(t.plan, "entry1");
  const json* price = entry1 ? member_of(*entry1, "price") : nullptr;
  // A plan without entry1.price, or with an explicit null price, is a market entry; any other
  // value, even a non-number, makes it a limit entry.
  t.entry_market = !price || price->is_null();
  const json* be = member_of(t.plan, "be_after_tp1");
  // True only for a literal JSON true.
  t.be = be && be->is_boolean() && be->get<bool>();
  const json* tps = member_of(t.plan, "tps");
  // Counts every element of tps, including targets that plan_geometry skips for lacking a numeric
  // price or pct.
  t.n_tps = tps && tps->is_array() ? tps->size() : 0;

  // The context's top-level last_close stands in as the entry price for a market plan.
  const std::optional<double> last_close = t.context ? number_member(*t.context, "last_close") : std::nullopt;
  const Geometry g = plan_geometry(t.plan, last_close);
  t.planned_rr1 = g.rr1;
  t.planned_rr_weighted = g.rr_weighted;
  t.stop_pct = g.stop_pct;
  const ManualActions actions = manual_actions(t.events);
  t.manual_closes = actions.closes;
  t.sl_moves = actions.sl_moves;
  return t;
}

}  // namespace

// Entry is entry1.price when it is a number, else last_close. The result stays empty when entry or
// sl is missing, entry is not above 0 (the negated test also rejects NaN), or entry equals sl.
// Example: entry 100, sl 95, targets {110, 50} and {120, 50} give stop_pct 5, rr1 = 10 / 5 = 2,
// and rr_weighted = 0.5 * 2 + 0.5 * 4 = 3.
Geometry plan_geometry(const json& plan, std::optional<double> last_close) {
  const json* entry1 = member_of(plan, "entry1");
  std::optional<double> entry = entry1 ? number_member(*entry1, "price") : std::nullopt;
  if (!entry) entry = last_close;
  const std::optional<double> stop = number_member(plan, "sl");
  if (!entry || !stop || !(*entry > 0) || *entry - *stop == 0) return {};
  const double e = *entry;
  const double risk = std::fabs(e - *stop);
  Geometry g;
  g.stop_pct = risk / e * 100;
  const json* tps = member_of(plan, "tps");
  // Without a tps array only stop_pct is set.
  if (!tps || !tps->is_array()) return g;
  double weighted = 0;
  bool any = false;
  for (const auto& tp : *tps) {
    const auto price = number_member(tp, "price");
    const auto pct = number_member(tp, "pct");
    // A target without both a numeric price and a numeric pct is skipped entirely, so rr1 comes
    // from the first complete target, not necessarily tps[0].
    if (!price || !pct) continue;
    if (!any) g.rr1 = std::fabs((*price - e) / (e - *stop));
    any = true;
    weighted += *pct / 100 * std::fabs(*price - e) / risk;
  }
  if (any) g.rr_weighted = weighted;
  return g;
}

// Counts by the prefix of each entry's text: "Manual close" is a close, and a stop move counts
// only when its text also ends with "requested". Entries without a string text are ignored, and a
// non-array log gives zeros.
ManualActions manual_actions(const json& log) {
  ManualActions out;
  if (!log.is_array()) return out;
  for (const auto& entry : log) {
    const json* text = member_of(entry, "text");
    if (!text || !text->is_string()) continue;
    const auto& s = text->get_ref<const std::string&>();
    if (s.starts_with("Manual close")) ++out.closes;
    if (s.starts_with("SL move to") && s.ends_with("requested")) ++out.sl_moves;
  }
  return out;
}

// Both reads run inside one guarded body and return one Journal. Trades join their session and are
// ordered by the session's plan cursor, falling back to its start, then by trade id; this is the
// journal order the report relies on.
Result<Journal> load(db::Conn& conn) {
  return db::guarded([&]() -> Result<Journal> {
    Journal out;
    auto q = conn.prepared(
        "SELECT t.id, COALESCE(s.plan_cursor_ms, s.start_ms), t.mode, t.symbol, t.side, t.tf, t.tag, s.blind, t.net_r,"
        " t.net_usd, t.pct_account, t.fees_usd, t.funding_usd, t.mfe_r, t.mae_r, t.close_reason, t.closed_ms,"
        " t.decision_bars, t.entry2_planned, t.entry2_filled, t.tp1_hit, t.tp2_hit, t.tp3_hit, t.stopped,"
        " t.sl_then_tp1, t.r_without_entry2, t.plan_json, t.events_json, s.context_json"
        " FROM trades t JOIN sessions s ON s.id = t.session_id"
        " ORDER BY COALESCE(s.plan_cursor_ms, s.start_ms), t.id");
    while (q->executeStep()) out.trades.push_back(trade_from_row(*q));

    // Passes are the sessions whose decision is 'no_trade', in id order, independent of the
    // trades' order.
    auto p = conn.prepared(
        "SELECT id, COALESCE(plan_cursor_ms,start_ms), mode, symbol, plan_tf, decision_bars, no_trade_json, context_json "
        "FROM sessions WHERE decision='no_trade' ORDER BY id");
    while (p->executeStep()) {
      auto col = [&](int i) { return p->getColumn(i); };
      const auto stored = db::col_opt_text(col(6));
      // A pass with no stored result, or one that counterfactual::read_no_trade cannot read, is
      // dropped rather than failing the load.
      if (!stored) continue;
      auto result = counterfactual::read_no_trade(*stored);
      if (!result) continue;
      RPass pass;
      pass.id = db::col_i64(col(0));
      pass.plan_ms = db::col_i64(col(1));
      pass.mode = db::col_text(col(2));
      pass.symbol = db::col_text(col(3));
      pass.tf = db::col_text(col(4));
      pass.decision_bars = db::col_i64(col(5));
      // Compares the outcome text exactly; any other wording on both sides leaves missed false.
      pass.missed =
          result->long_trade.outcome == "all targets hit" || result->short_trade.outcome == "all targets hit";
      pass.best_r = result->best_r;
      pass.long_r = result->long_trade.r;
      pass.short_r = result->short_trade.r;
      pass.context = parse_context(db::col_opt_text(col(7)));
      out.passes.push_back(std::move(pass));
    }
    return out;
  });
}

// Doubles go through finite_or_null, so NaN or infinity become null. Integers, strings and bools
// go in as they are. The order of assignment here does not set the key order of the output.
json to_json(const RTrade& t) {
  json j = json::object();
  j["id"] = t.id;
  j["plan_ms"] = t.plan_ms;
  j["mode"] = t.mode;
  j["symbol"] = t.symbol;
  j["side"] = t.side;
  j["tf"] = t.tf;
  j["tag"] = t.tag;
  j["note"] = t.note;
  j["blind"] = t.blind;
  j["net_r"] = finite_or_null<json>(t.net_r);
  j["net_usd"] = finite_or_null<json>(t.net_usd);
  j["pct_account"] = finite_or_null<json>(t.pct_account);
  j["fees_usd"] = finite_or_null<json>(t.fees_usd);
  j["funding_usd"] = finite_or_null<json>(t.funding_usd);
  j["mfe_r"] = finite_or_null<json>(t.mfe_r);
  j["mae_r"] = finite_or_null<json>(t.mae_r);
  j["close_reason"] = t.close_reason;
  j["hold_min"] = t.hold_min ? json(*t.hold_min) : json(nullptr);
  j["decision_bars"] = t.decision_bars;
  j["entry_market"] = t.entry_market;
  j["entry2_planned"] = t.entry2_planned;
  j["entry2_filled"] = t.entry2_filled;
  j["be"] = t.be;
  j["n_tps"] = t.n_tps;
  j["planned_rr1"] = finite_or_null<json>(t.planned_rr1);
  j["planned_rr_weighted"] = finite_or_null<json>(t.planned_rr_weighted);
  j["stop_pct"] = finite_or_null<json>(t.stop_pct);
  // The three target flags go out as a fixed three-element array, TP1 first.
  j["tp_hit"] = json::array({t.tp_hit[0], t.tp_hit[1], t.tp_hit[2]});
  j["stopped"] = t.stopped;
  j["sl_then_tp1"] = t.sl_then_tp1;
  j["r_without_entry2"] = finite_or_null<json>(t.r_without_entry2);
  j["manual_closes"] = t.manual_closes;
  j["sl_moves"] = t.sl_moves;
  j["plan"] = t.plan;
  j["events"] = t.events;
  // An absent context is written as null, so the "context" key is always present.
  j["context"] = t.context ? *t.context : json(nullptr);
  return j;
}

json to_json(const RPass& p) {
  json j = json::object();
  j["id"] = p.id;
  j["plan_ms"] = p.plan_ms;
  j["mode"] = p.mode;
  j["symbol"] = p.symbol;
  j["tf"] = p.tf;
  j["decision_bars"] = p.decision_bars;
  j["missed"] = p.missed;
  j["best_r"] = finite_or_null<json>(p.best_r);
  j["long_r"] = finite_or_null<json>(p.long_r);
  j["short_r"] = finite_or_null<json>(p.short_r);
  j["context"] = p.context ? *p.context : json(nullptr);
  return j;
}

}  // namespace tw::bt::review
