/*
 * Serves the data panel and its funding and open-interest series for one replay session, and
 * installs the market-context snapshot function. get_panel looks up the session, fetches history
 * around the cursor, gathers inputs on the database pool, computes, merges the warnings and builds
 * the JSON. get_panel_series instead reads stored rows directly under the database mutex. Both
 * commands use not_offered_reason first, so any other session gets the not-offered panel or empty
 * series before anything is fetched or read.
 */
#include "bt/context/panel_commands.h"

#include <mutex>

#include "base/num.h"
#include "bt/context/metric_score.h"
#include "bt/context/panel.h"
#include "bt/context/prepare.h"
#include "bt/session/session_start.h"
#include "bt/session/state.h"
#include "bt/store/db_task.h"

namespace tw::bt {

namespace {

using ojson = nlohmann::ordered_json;

const char* const kNotShitcoinMode = "The data panel is only shown in Shitcoin mode";
const char* const kBitunixOnly = "Listed on Bitunix only: price action only (every metric comes from Binance + CoinGecko)";

// Mode is checked first, so a session outside shitcoins mode gets the mode reason whatever its
// source.
std::optional<const char*> not_offered_reason(const replay::Session& s) {
  if (s.mode != "shitcoins") return kNotShitcoinMode;
  if (s.source != "binance") return kBitunixOnly;
  return std::nullopt;
}

}  // namespace

net::Task<Result<ojson>> get_panel(std::shared_ptr<AppState> state, uint64_t session_id) {
  using Out = Result<ojson>;
  auto s = session(*state, session_id);
  if (!s) co_return Out(std::unexpected(s.error()));
  // Returning here, before prepare_ahead, means a not-offered session makes no HTTP request.
  if (auto why = not_offered_reason(*s)) co_return Out(panel::to_json(panel::not_offered(*why)));

  const ingest::Env env = state->ingest_env();
  auto fetch = metric_data::prepare_ahead(env, state->coingecko, s->symbol, s->onboard_ms, s->cursor_ms,
                                          metric_data::kPanelSpans);
  // prepare_ahead never fails; its warnings are only text, and the gather below runs whatever it
  // fetched.
  const std::vector<std::string> fetch_warnings = co_await std::move(fetch);

  auto inputs = co_await with_db(state->db, state->runtime,
                                 [&](db::Conn& conn) { return engine::gather(conn, metric_data::CoinMeta::from_symbol(s->symbol), s->cursor_ms); });
  // A database error while gathering fails the whole command, unlike a failed download.
  if (!inputs) co_return Out(std::unexpected(inputs.error()));
  engine::Computed computed = engine::compute(*inputs);
  // A failed download is the cause of the gaps the rebuild then reports, so it is read first.
  std::vector<std::string> warnings;
  warnings.reserve(fetch_warnings.size() + computed.warnings.size());
  for (const auto& w : fetch_warnings) warnings.push_back("fetch failed: " + w);
  warnings.insert(warnings.end(), computed.warnings.begin(), computed.warnings.end());
  computed.warnings = std::move(warnings);
  // The ATH stays hidden only while a blind session is still undecided; after the decision the
  // full row shows.
  const bool blind = s->blind && !s->decided;
  ojson out = panel::to_json(panel::build(computed, blind, s->price_scale));
  // The cursor the figures are as of, in the session's display seconds (disguised while blind), so
  // a panel still showing an earlier cursor says so.
  out["as_of_s"] = base::floor_div(s->cursor_ms, int64_t{1000}) + s->time_offset_s;
  co_return Out(std::move(out));
}

Result<ojson> get_panel_series(AppState& state, uint64_t session_id) {
  auto s = session(state, session_id);
  if (!s) return std::unexpected(s.error());
  ojson out{{"funding", ojson::array()}, {"oi", ojson::array()}};
  if (not_offered_reason(*s)) return out;

  std::vector<db::FundingRow> funding;
  std::vector<db::FdPoint> oi;
  {
    std::lock_guard lock(state.db->mutex);
    // Both reads run under a single hold of the database mutex: at most 90 funding settlements and
    // 168 hourly oi points up to the cursor.
    auto f = db::funding_latest(state.db->conn, s->symbol, s->cursor_ms, 90);
    if (!f) return std::unexpected(f.error());
    auto o = db::fd_latest(state.db->conn, s->symbol, "oi_1h", 3'600'000, s->cursor_ms, 168);
    if (!o) return std::unexpected(o.error());
    funding = std::move(*f);
    oi = std::move(*o);
  }
  // Milliseconds are divided down to whole seconds before the offset is added, and the rate is
  // multiplied by 100. For example, 1'700'000'000'500 ms with rate 0.0001 gives [1700000000,
  // 0.01].
  for (const auto& r : funding) out["funding"].push_back({r.funding_time / 1000 + s->time_offset_s, r.rate * 100});
  for (const auto& p : oi) out["oi"].push_back({p.ts / 1000 + s->time_offset_s, p.v1});
  return out;
}

void install_market_context(AppState& state) {
  // The snapshot is undisguised (not blind, scale 1). The composite is computed again on a
  // separate copy because data must carry the score fields, and the copy inside build is not
  // exposed.
  state.market_context.snapshot = [](db::Conn& conn, std::string_view symbol, int64_t at_ms) -> Result<MarketSnapshot> {
    auto inputs = engine::gather(conn, metric_data::CoinMeta::from_symbol(symbol), at_ms);
    if (!inputs) return std::unexpected(inputs.error());
    const engine::Computed computed = engine::compute(*inputs);
    metrics::Data scored = computed.data;
    (void)metrics::calc_composite(scored);
    ojson panel = panel::to_json(panel::build(computed, false, 1));
    // The decision context keeps the panel without its two fixed text lists.
    panel.erase("quirks");
    panel.erase("fixes");
    MarketSnapshot out;
    out.data = metrics::to_json(scored);
    // Converts ordered_json to the plain json that MarketSnapshot holds by dumping it to text and
    // parsing it back; the quality map below goes the same way.
    out.panel = nlohmann::json::parse(panel.dump());
    out.quality = nlohmann::json::parse(engine::quality_json(computed.quality).dump());
    return out;
  };
}

}  // namespace tw::bt
