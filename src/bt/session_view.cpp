/*
 * Rebuilds a session for a page that reloaded. session_view reads the stored session and its trade
 * reply, then hides the coin and gives a shifted day while the session is blind and undecided.
 * to_json writes the start reply's fields followed by the view's own.
 */
#include "bt/session_view.h"

#include "base/num.h"
#include "bt/session_start.h"
#include "bt/state.h"
#include "bt/trade_commands.h"

namespace tw::bt {

nlohmann::ordered_json to_json(const SessionView& view) {
  nlohmann::ordered_json out = to_json(view.info);
  out["mode"] = view.mode;
  out["decided"] = view.decided;
  out["trade"] = view.trade;
  out["plan_tf"] = view.plan_tf ? nlohmann::ordered_json(model::interval(*view.plan_tf)) : nlohmann::ordered_json(nullptr);
  return out;
}

Result<SessionView> session_view(AppState& state, uint64_t id) {
  auto s = session(state, id);
  // Both lookup failures pass through unchanged, so an unknown id fails before any trade is read.
  if (!s) return std::unexpected(s.error());
  auto trade = trade_reply(state, id);
  if (!trade) return std::unexpected(trade.error());
  // The disguise lasts only until the decision; a decided blind session shows its symbol and gets
  // no base time.
  const bool disguised = s->blind && !s->decided;
  SessionView view;
  view.info.id = s->id;
  if (!disguised) view.info.symbol = s->symbol;
  view.info.blind = s->blind;
  // The display day's first second: the start day moved by the session's offset.
  if (disguised)
    view.info.base_time_s =
        base::sat_add(base::sat_mul(base::floor_div(s->start_ms, 86'400'000), 86'400), s->time_offset_s);
  view.info.cursor_label = replay::cursor_label(*s, s->cursor_ms);
  view.mode = s->mode;
  view.decided = s->decided;
  view.trade = *trade ? std::move(**trade) : nlohmann::ordered_json(nullptr);
  view.plan_tf = s->plan_tf;
  return view;
}

}  // namespace tw::bt
