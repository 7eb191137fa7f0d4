// The page's access to the terminal database's key-value table (kv_get, kv_set, kv_del, kv_list).
//
// Storage failures are not reported to the page: a read then answers null (or an empty list) and
// a write answers null although nothing changed. A database that is not open counts as failing.
#pragma once

#include <string_view>

#include "app/command.h"

namespace tw::store {
class Db;
}

namespace tw::app::kv {

// The stored text, or null when the key is absent.
Reply get(store::Db* db, std::string_view key);
// Insert or replace; null.
Reply set(store::Db* db, std::string_view key, std::string_view value);
// null.
Reply del(store::Db* db, std::string_view key);
// [[key, value], ...] of the keys that match the SQL LIKE pattern prefix + "%", in key order.
Reply list(store::Db* db, std::string_view prefix);

}  // namespace tw::app::kv
