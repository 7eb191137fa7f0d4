// The trainer's key-value documents: its settings (table `settings`) and the cache of CoinGecko
// responses (table `cg_cache`). Values are stored as compact JSON text; a stored text that is not
// valid JSON is an error for that key only, never an absent value, so callers that want a default
// on bad data decide that themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "bt/store/conn.h"
#include "json/json.h"

namespace tw::bt::db {

// Absent when the key has no row.
Result<std::optional<nlohmann::json>> get_setting(Conn& conn, std::string_view key);
Result<void> set_setting(Conn& conn, std::string_view key, const nlohmann::json& value);
// Removes the key (no error when it is missing).
Result<void> delete_setting(Conn& conn, std::string_view key);

struct CachedJson {
  int64_t fetched_ms = 0;  // wall clock
  nlohmann::json value;
};

// Keys "cg:id:{TICKER}", "cg:markets:{id}", "cg:chart:{id}". Freshness is the caller's judgement.
Result<std::optional<CachedJson>> cg_get(Conn& conn, std::string_view key);
Result<void> cg_set(Conn& conn, std::string_view key, int64_t fetched_ms, const nlohmann::json& value);

}  // namespace tw::bt::db
