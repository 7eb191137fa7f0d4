/*
 * Implements the four key-value commands over a database pointer that may be null. Each first
 * applies the remote-caller key rule. With no database, reads answer empty while writes and
 * deletes refuse. Values under the news and on-chain configuration keys pass through their feed's
 * masking before they leave.
 */
#include "app/kv_commands.h"

#include "feeds/news/cfg.h"
#include "feeds/onchain/cfg.h"
#include "store/db.h"

namespace tw::app::kv {

namespace {

bool refused(std::string_view key, base::ArgStyle caller) {
  // For list the prefix itself is checked, so a remote prefix "ui" is refused even though every
  // key it matches could begin "ui:".
  return caller == base::ArgStyle::remote && !key.starts_with(kRemotePrefix);
}

// Stored secrets leave the backend masked.
std::string shown(std::string_view key, std::string value) {
  if (key == feeds::news::kCfgKey) return feeds::news::masked_text(value);
  if (key == feeds::onchain::kCfgKey) return feeds::onchain::masked_text(value);
  return value;
}

}  // namespace

Reply get(store::Db* db, std::string_view key, base::ArgStyle caller) {
  if (refused(key, caller)) return tw::fail(std::string(kNotAllowed));
  if (!db) return nullptr;
  auto value = db->kv_get(key);
  if (!value) return nullptr;
  return nlohmann::json(shown(key, std::move(*value)));
}

Reply set(store::Db* db, std::string_view key, std::string_view value, base::ArgStyle caller) {
  if (refused(key, caller)) return tw::fail(std::string(kNotAllowed));
  if (!db) return tw::fail(std::string(kNoDatabase));
  if (auto stored = db->kv_set(key, value); !stored) return tw::fail("not saved: " + stored.error().message);
  return nullptr;
}

Reply del(store::Db* db, std::string_view key, base::ArgStyle caller) {
  if (refused(key, caller)) return tw::fail(std::string(kNotAllowed));
  if (!db) return tw::fail(std::string(kNoDatabase));
  if (auto deleted = db->kv_del(key); !deleted) return tw::fail("not deleted: " + deleted.error().message);
  return nullptr;
}

Reply list(store::Db* db, std::string_view prefix, base::ArgStyle caller) {
  if (refused(prefix, caller)) return tw::fail(std::string(kNotAllowed));
  nlohmann::json rows = nlohmann::json::array();
  if (!db) return rows;
  for (auto& [k, v] : db->kv_list(prefix)) {
    // This second filter is needed because kv_list matches by LIKE. For example, a remote prefix
    // "ui:a_" would also match "ui:abc", which is dropped here.
    if (caller == base::ArgStyle::remote && !k.starts_with(prefix)) continue;
    std::string value = shown(k, std::move(v));
    rows.push_back(nlohmann::json::array({std::move(k), std::move(value)}));
  }
  return rows;
}

}  // namespace tw::app::kv
