// The schema of the terminal database and the migrations run at every opening.
#pragma once

#include <SQLiteCpp/Database.h>

#include "base/error.h"

namespace tw::store::detail {

// Creates what is missing, adds late columns, cleans open interest and applies the one-off
// candle reset. Returns whether the big-trades table still has to be rebuilt.
Result<bool> migrate(SQLite::Database& db);

}  // namespace tw::store::detail
