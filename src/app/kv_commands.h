// The page's access to the terminal database's key-value table (kv_get, kv_set, kv_del, kv_list).
//
// A read that fails answers as if nothing were stored (null, or an empty list); a write or delete that
// fails (a full disk, a read-only folder, no database open) answers its error, so that the page never
// takes a lost write for a stored one.
//
// Remote clients reach only the page's own keys, those beginning "ui:": the table also holds the
// remote-access record with its access code, the alert rules and the hub's settings.
//
// The news settings ("feeds_news") are answered with their Tree of Alpha key masked.
#pragma once

#include <string_view>

#include "app/command.h"

namespace tw::store {
class Db;
}

namespace tw::app::kv {

inline constexpr std::string_view kRemotePrefix = "ui:";
inline constexpr std::string_view kNotAllowed = "key not allowed remotely";
inline constexpr std::string_view kNoDatabase = "not saved: the terminal database is not open";

// The stored text, or null when the key is absent.
Reply get(store::Db* db, std::string_view key, base::ArgStyle caller);
// Insert or replace; null, or "not saved: {the database's error}".
Reply set(store::Db* db, std::string_view key, std::string_view value, base::ArgStyle caller);
// null, or "not deleted: {the database's error}".
Reply del(store::Db* db, std::string_view key, base::ArgStyle caller);
// [[key, value], ...] in key order: for the window the keys that match the SQL LIKE pattern
// prefix + "%"; for a remote client only keys that begin with the prefix byte for byte (LIKE's "_"
// and its case folding would widen it).
Reply list(store::Db* db, std::string_view prefix, base::ArgStyle caller);

}  // namespace tw::app::kv
