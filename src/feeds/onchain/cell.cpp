/*
 * Builds the process's on-chain watcher on first use and serves its settings commands.
 * OnchainCell::get takes the market cell first. It then reads the stored settings once, creates
 * the shared Onchain state, spawns the mapper, per-chain EVM watcher, relabelling and Solana tasks
 * on the host's runtime, and publishes the state under a mutex. The get and set commands both go
 * through that cell. Set reads the incoming settings, restores masked keys, stores the text in the
 * key-value table and applies it to the state.
 */
#include "feeds/onchain/cell.h"

#include "base/log.h"
#include "feeds/onchain/builtin.h"
#include "feeds/onchain/mapper.h"
#include "feeds/onchain/relabel.h"
#include "feeds/onchain/sol_watch.h"
#include "feeds/onchain/watch.h"
#include "json/json.h"
#include "net/runtime.h"
#include "feeds/feeds.h"
#include "feeds/host.h"
#include "store/db.h"

namespace tw::feeds::onchain {

void start(const std::shared_ptr<Host>& host, const std::shared_ptr<market::Market>& market,
           const std::shared_ptr<Onchain>& state) {
  const RpcLink link{http::C(), &host->clock(), {}};
  net::Runtime& rt = host->runtime();
  rt.spawn(mapper({host, market, state, link, {}}));
  for (const ChainDef& chain : chain_table()) rt.spawn(watch({host, market, state, link, {}}, chain));
  rt.spawn(relabel_history(host, state, link, builtin_version()));
  rt.spawn(sol_watch({host, market, state, link, {}}));
}

OnchainCfg stored_cfg(Host& host) {
  const std::optional<std::string> text = host.db().kv_get(kCfgKey);
  // Both a missing row and stored text that fails to parse give the defaults, so a broken row
  // never stops the watcher from starting.
  if (!text) return {};
  auto read = parse_cfg(*text);
  return read ? std::move(*read) : OnchainCfg{};
}

OnchainCell::OnchainCell(OnchainCellConfig config) : config_(std::move(config)) {}

std::shared_ptr<Onchain> OnchainCell::get(Cells& cells, const std::shared_ptr<Host>& host) {
  // Taken outside call_once so that every caller, not only the first, has the market feed before
  // the state.
  std::shared_ptr<market::Market> market = cells.market(host);
  std::call_once(once_, [&] {
    auto made = std::make_shared<Onchain>(stored_cfg(*host), config_.builtin_list);
    if (config_.start_tasks) start(host, market, made);
    TW_LOG_INFO("tarnwick::feeds", "overview onchain: started");
    // state_ is set only after the tasks are spawned, and under the mutex, so if_created returns
    // either null or the finished state.
    std::lock_guard lock(mutex_);
    state_ = std::move(made);
  });
  std::lock_guard lock(mutex_);
  return state_;
}

std::shared_ptr<Onchain> OnchainCell::if_created() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace tw::feeds::onchain

namespace tw::feeds::onchain_cell {

onchain::OnchainCell& O() {
  static onchain::OnchainCell cell({.start_tasks = true, .builtin_list = std::string(onchain::builtin_list())});
  return cell;
}

}  // namespace tw::feeds::onchain_cell

namespace tw::feeds {

using onchain::OnchainCfg;

nlohmann::json onchain_cfg_get(Cells& cells, onchain::OnchainCell& cell, const std::shared_ptr<Host>& host) {
  std::shared_ptr<onchain::Onchain> state = cell.get(cells, host);
  nlohmann::json out = onchain::cfg_json_masked(state->cfg());
  nlohmann::json status = nlohmann::json::object();
  for (const auto& [key, st] : state->status()) status[key] = {{"note", st.note}, {"ok", st.ok}};
  out["status"] = std::move(status);
  nlohmann::json counts = nlohmann::json::object();
  for (const auto& [chain, list] : state->builtin) counts[chain] = list.size();
  out["builtin_labels"] = std::move(counts);
  return out;
}

Result<nlohmann::json> onchain_cfg_set(Cells& cells, onchain::OnchainCell& cell, const std::shared_ptr<Host>& host,
                                       const nlohmann::json& value) {
  auto read = onchain::cfg_from_json(value);
  if (!read) return std::unexpected(read.error());
  OnchainCfg cfg = std::move(*read);
  cfg.labels = onchain::normalised_labels(cfg.labels);
  // The page holds the mask in place of a set key; sent back unchanged, it keeps the key.
  const bool keep_helius = cfg.helius_key == onchain::kKeyMask;
  const bool keep_alchemy = cfg.alchemy_key == onchain::kKeyMask;
  if (keep_helius || keep_alchemy) {
    // Does not create the cell: before the watcher runs, the kept key comes from the stored
    // settings instead.
    std::shared_ptr<onchain::Onchain> running = cell.if_created();
    const OnchainCfg before = running ? running->cfg() : onchain::stored_cfg(*host);
    if (keep_helius) cfg.helius_key = before.helius_key;
    if (keep_alchemy) cfg.alchemy_key = before.alchemy_key;
  }
  // Trimmed after the mask is swapped back, so a restored key is trimmed too.
  cfg.helius_key = std::string(onchain::trimmed(cfg.helius_key));
  cfg.alchemy_key = std::string(onchain::trimmed(cfg.alchemy_key));
  // A failed write still applies until the next start, and says so.
  auto stored = host->db().kv_set(onchain::kCfgKey, onchain::cfg_text(cfg));
  cell.get(cells, host)->set_cfg(std::move(cfg));
  if (!stored) return fail("on-chain settings applied but not saved: " + stored.error().message);
  return onchain_cfg_get(cells, cell, host);
}

}  // namespace tw::feeds
