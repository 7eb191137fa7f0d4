/*
 * Reads and writes JSON values by text key in the settings and cg_cache tables. Each function
 * wraps its statements in `guarded` and returns its Result. Values are written as `dump()` text
 * and read back through `parse_stored`, so a row whose text is not JSON gives an error naming that
 * key. An upsert on the key keeps one row per key.
 */
#include "bt/store/settings.h"

namespace tw::bt::db {

namespace {

Result<nlohmann::json> parse_stored(std::string_view what, std::string_view key, const std::string& text) {
  // With no callback and exceptions off, bad text gives a discarded value instead of throwing.
  auto value = nlohmann::json::parse(text, nullptr, false);
  // For example: "setting horizon_days is not valid JSON".
  if (value.is_discarded()) return fail(std::string(what) + " " + std::string(key) + " is not valid JSON");
  return value;
}

}  // namespace

Result<std::optional<nlohmann::json>> get_setting(Conn& conn, std::string_view key) {
  return guarded([&]() -> Result<std::optional<nlohmann::json>> {
    auto q = conn.prepared("SELECT value FROM settings WHERE key=?1");
    bind_text(*q, 1, key);
    // No row is a success holding an empty optional, which is kept apart from the error case.
    if (!q->executeStep()) return std::optional<nlohmann::json>();
    auto value = parse_stored("setting", key, col_text(q->getColumn(0)));
    if (!value) return std::unexpected(value.error());
    return std::optional<nlohmann::json>(std::move(*value));
  });
}

Result<void> set_setting(Conn& conn, std::string_view key, const nlohmann::json& value) {
  return guarded([&]() -> Result<void> {
    auto q = conn.prepared(
        "INSERT INTO settings(key,value) VALUES (?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    bind_text(*q, 1, key);
    // `dump()` writes compact text, so the value 30 is stored as "30".
    q->bind(2, value.dump());
    q->exec();
    return {};
  });
}

Result<void> delete_setting(Conn& conn, std::string_view key) {
  return guarded([&]() -> Result<void> {
    auto q = conn.prepared("DELETE FROM settings WHERE key=?1");
    bind_text(*q, 1, key);
    // Deleting a key with no row changes nothing and still succeeds.
    q->exec();
    return {};
  });
}

Result<std::optional<CachedJson>> cg_get(Conn& conn, std::string_view key) {
  return guarded([&]() -> Result<std::optional<CachedJson>> {
    auto q = conn.prepared("SELECT fetched_ms,json FROM cg_cache WHERE key=?1");
    bind_text(*q, 1, key);
    if (!q->executeStep()) return std::optional<CachedJson>();
    // The fetch time is returned with the parsed value, and freshness is left to the caller.
    const int64_t fetched = col_i64(q->getColumn(0));
    auto value = parse_stored("cached response", key, col_text(q->getColumn(1)));
    if (!value) return std::unexpected(value.error());
    return std::optional<CachedJson>(CachedJson{fetched, std::move(*value)});
  });
}

Result<void> cg_set(Conn& conn, std::string_view key, int64_t fetched_ms, const nlohmann::json& value) {
  return guarded([&]() -> Result<void> {
    auto q = conn.prepared(
        "INSERT INTO cg_cache(key,fetched_ms,json) VALUES (?1,?2,?3) "
        "ON CONFLICT(key) DO UPDATE SET fetched_ms=excluded.fetched_ms, json=excluded.json");
    bind_text(*q, 1, key);
    q->bind(2, static_cast<int64_t>(fetched_ms));
    q->bind(3, value.dump());
    q->exec();
    return {};
  });
}

}  // namespace tw::bt::db
