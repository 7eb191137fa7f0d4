/*
 * Rewrites the stored on-chain alerts of the recent window so their labels, exchange tiers and
 * kind match the current label list, as one coroutine pass. Each row is parsed, compared with the
 * labels the state now gives, and only changed rows go on to exchange-side lookups, classification
 * and a rewrite or delete. Every database call runs through the runtime's blocking pool, so the
 * pass never blocks the coroutine thread. The version key is written last and only when no row was
 * left undecided, and one feed event tells listeners that stored alerts changed.
 */
#include "feeds/onchain/relabel.h"

#include "base/clock.h"
#include "base/log.h"
#include "feeds/host.h"
#include "feeds/onchain/alert.h"
#include "feeds/onchain/tiers.h"
#include "json/json.h"
#include "store/db.h"

namespace tw::feeds::onchain {

net::Task<void> relabel_history(std::shared_ptr<Host> host, std::shared_ptr<Onchain> state, RpcLink link,
                                std::string version) {
  constexpr std::string_view kRelabelLog = "tarnwick::feeds::onchain";
  store::Db& db = host->db();
  net::Runtime& rt = host->runtime();
  const std::optional<std::string> stored = co_await rt.blocking([&] { return db.kv_get(kLabelsVerKey); });
  // An absent version (nullopt) never equals `version`, so a database that never stored one always
  // gets a pass.
  if (stored == version) co_return;
  const bool show_internal = state->cfg().show_internal;
  // Rows with a timestamp before this cutoff are not read at all and keep their old labels.
  const int64_t since = host->clock().now_ms() - kRelabelDaysMs;
  Result<std::vector<store::FeedRow>> rows = co_await rt.blocking([&] { return db.feed_rows_checked("onchain", since); });
  if (!rows) {
    // Told apart from no rows: storing the version now would leave these alerts unrelabelled for good.
    TW_LOG_WARN(kRelabelLog, "onchain: the stored alerts could not be read for relabelling: {}", rows.error().message);
    co_return;
  }
  int rewritten = 0;
  int removed = 0;
  bool complete = true;
  for (const store::FeedRow& row : *rows) {
    Result<Alert> read = parse_alert(row.data);
    // A row that no longer parses is skipped; it is neither rewritten nor removed and does not
    // hold the version back.
    if (!read) continue;
    Alert a = std::move(*read);
    // value_or("") makes an address with no label compare equal to the empty label an older alert
    // stored, so rows whose labels did not change skip the network lookups below.
    const std::string from_label = state->label(a.chain, a.from).value_or("");
    const std::string to_label = state->label(a.chain, a.to).value_or("");
    if (from_label == a.from_label && to_label == a.to_label) continue;
    std::optional<ExSide> from_side = co_await ex_side(host, state, link, a.chain, a.from);
    std::optional<ExSide> to_side = co_await ex_side(host, state, link, a.chain, a.to);
    // An unanswered tier lookup reads as no tier, which can make two sides of one exchange look
    // like "internal": such a row stays as it was and the pass is repeated at the next start.
    if ((from_side && from_side->lookup_failed) || (to_side && to_side->lookup_failed)) {
      complete = false;
      continue;
    }
    // The kind is decided afresh from the addresses and both sides, not from the stored kind.
    const std::string kind = classify(a.from, a.to, from_side, to_side);
    if (kind == "internal" && !show_internal) {
      // Deleting while iterating is fine here: the loop walks the copy already read into `rows`.
      co_await rt.blocking([&] { db.del_feed_row(row.rowid); });
      ++removed;
      continue;
    }
    // A stored "contract" survives only when the new kind would be the plain "wallet"; any more
    // specific kind replaces it.
    if (!(a.kind == "contract" && kind == "wallet")) a.kind = kind;
    a.from_label = from_label;
    a.to_label = to_label;
    // A side that is not an exchange clears any tier the row held before.
    a.from_tier = from_side ? from_side->tier : "";
    a.to_tier = to_side ? to_side->tier : "";
    // The whole alert is serialized again, so fields the pass does not touch keep their stored
    // values.
    const std::string text = alert_text(a);
    co_await rt.blocking([&] { db.set_feed_data(row.rowid, text); });
    ++rewritten;
  }
  // The write's result is discarded; a failed write only means the pass runs again at the next
  // start.
  if (complete) co_await rt.blocking([&] { (void)db.kv_set(kLabelsVerKey, version); });
  if (rewritten + removed > 0)
    host->emit("feed", nlohmann::json{{"kind", "onchain_relabelled"}, {"ev", nlohmann::json::object()}});
  // Logged after every pass that got this far, with zero counts too.
  TW_LOG_INFO(kRelabelLog,
              "onchain: relabelled {} stored alerts with the wider exchange list ({} turned out to be one exchange's "
              "own shuffles, removed)",
              rewritten, removed);
}

}  // namespace tw::feeds::onchain
