/*
 * Works out the wallet tier of an exchange's address. ex_side first takes a tier the label states.
 * Otherwise, for an EVM address, it asks tier_lookup. That function answers from the tier cache
 * held in the Onchain state, or reads the address's transaction count and code from the chain's
 * nodes. On first use the cache can be filled from the database through the loader passed to
 * with_tiers. Each new entry rewrites the stored text whole, so parse_tiers and tiers_text must
 * agree on its shape.
 */
#include "feeds/onchain/tiers.h"

#include "base/clock.h"
#include "base/json.h"
#include "feeds/host.h"
#include "feeds/onchain/decode.h"
#include "feeds/onchain/labels.h"
#include "feeds/onchain/state.h"
#include "json/json.h"
#include "store/db.h"

namespace tw::feeds::onchain {

std::map<std::string, TierEntry> parse_tiers(std::string_view text) {
  auto parsed = base::parse_json(text);
  // Text that is no JSON object, or any single malformed entry below, gives the empty cache, so
  // every address is then read again from its chain.
  if (!parsed || !parsed->is_object()) return {};
  std::map<std::string, TierEntry> out;
  for (const auto& [key, v] : parsed->items()) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_number_unsigned()) return {};
    out[key] = {v[0].get<std::string>(), static_cast<int64_t>(std::min<uint64_t>(v[1].get<uint64_t>(), INT64_MAX))};
  }
  return out;
}

std::string tiers_text(const std::map<std::string, TierEntry>& tiers) {
  nlohmann::json out = nlohmann::json::object();
  // A negative stamp is written as 0 because parse_tiers accepts only unsigned numbers; written as
  // it is, it would make the whole stored cache unreadable.
  for (const auto& [key, e] : tiers) out[key] = nlohmann::json::array({e.tier, static_cast<uint64_t>(std::max<int64_t>(e.ts, 0))});
  return out.dump();
}

net::Task<std::optional<std::string>> tier_lookup(std::shared_ptr<Host> host, std::shared_ptr<Onchain> state,
                                                  RpcLink link, std::string chain, std::string address) {
  const std::string key = chain + ":" + address;
  store::Db& db = host->db();
  auto load = [&db] {
    const std::optional<std::string> text = db.kv_get(kTiersKey);
    return text ? parse_tiers(*text) : std::map<std::string, TierEntry>{};
  };
  // The first use reads the database under the cache's lock: off the I/O workers.
  const int64_t asked = host->clock().now_ms();
  std::optional<std::string> cached = co_await host->runtime().blocking([&] {
    return state->with_tiers(load, [&](std::map<std::string, TierEntry>& tiers) -> std::optional<std::string> {
      auto it = tiers.find(key);
      // The age test: an entry stamped 0 is still used when asked at 604,799,999 ms; at
      // 604,800,000 ms the node is asked again.
      if (it != tiers.end() && asked - it->second.ts <= kTierMaxAgeMs) return it->second.tier;
      return std::nullopt;
    });
  });
  if (cached) co_return cached;

  const ChainDef* def = chain_def(chain);
  // An unknown chain gives "" rather than nothing, so ex_side does not mark the lookup as failed.
  if (!def) co_return std::string();
  const std::vector<Endpoint> endpoints = rpc_urls(*def, state->cfg().alchemy_key);
  const nlohmann::json params = nlohmann::json::array({address, "latest"});
  for (const Endpoint& endpoint : endpoints) {
    Result<nlohmann::json> count = co_await rpc(link, endpoint.url, "eth_getTransactionCount", params);
    // Both calls are made before either answer is checked; an endpoint that fails either one
    // passes the turn to the next endpoint.
    Result<nlohmann::json> code = co_await rpc(link, endpoint.url, "eth_getCode", params);
    // A count that is no text is no answer: read as 0 it would make a busy deposit wallet "cold"
    // for a week.
    if (!count || !code || !count->is_string()) continue;
    const bool contract = code->is_string() && code->get_ref<const std::string&>().size() > 2;
    // Code longer than "0x" marks a contract and gets ""; a code answer that is no text counts as
    // none. Otherwise the hex count decides: "0x7530" is 30,000 and "hot", while "0x752f" is
    // 29,999 and "cold".
    std::string tier = contract ? "" : hex_f64(count->get_ref<const std::string&>()) >= kHotTxCount ? "hot" : "cold";
    const int64_t now = host->clock().now_ms();
    // The entry is added and the whole map's text taken under one with_tiers call; the write's
    // result is not checked, and the in-memory entry is used either way.
    co_await host->runtime().blocking([&] {
      const std::string text = state->with_tiers(load, [&](std::map<std::string, TierEntry>& tiers) {
        tiers[key] = {tier, now};
        return tiers_text(tiers);
      });
      (void)db.kv_set(kTiersKey, text);
    });
    co_return tier;
  }
  co_return std::nullopt;
}

net::Task<std::optional<ExSide>> ex_side(std::shared_ptr<Host> host, std::shared_ptr<Onchain> state, RpcLink link,
                                         std::string chain, std::string address) {
  if (!state->is_ex(chain, address)) co_return std::nullopt;
  const std::optional<std::string> label = state->label(chain, address);
  if (!label) co_return std::nullopt;
  ExSide side{ex_name(*label), "", false};
  if (std::optional<std::string> stated = tier_of_name(*label)) {
    side.tier = std::move(*stated);
    co_return side;
  }
  if (chain == "sol" || !address.starts_with("0x")) co_return side;
  std::string on = chain;
  // A user-labelled address is looked up on the chain being watched; a built-in one on the chain
  // whose list holds it, or on "eth" when builtin_src finds none.
  if (!state->user_label(address)) {
    auto listed = state->builtin_src(chain, address);
    on = listed ? listed->first : "eth";
  }
  std::optional<std::string> tier = co_await tier_lookup(host, state, link, on, address);
  if (tier) side.tier = std::move(*tier);
  else side.lookup_failed = true;
  co_return side;
}

}  // namespace tw::feeds::onchain
