// Opening the trainer database and bringing its schema to the current version.
//
// The version is SQLite's "user_version". Each schema step is one batch ("BEGIN;", its statements,
// "PRAGMA user_version = N;", "COMMIT;"), so the stored version always names the last step that was
// applied completely. A database of a newer version is accepted unchanged.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "bt/store/conn.h"

namespace tw::bt::db {

inline constexpr int kSchemaVersion = 10;

// Opens (creating when missing) the file at `path`; a "file:" URI is understood as one. Write-ahead
// logging, synchronous NORMAL, a busy wait of 15 s, then `migrate`. On any failure nothing stays open.
Result<Conn> open(const std::filesystem::path& path);

// Runs the steps after the stored version. The first step that fails ends the migration with its
// error; its transaction is rolled back, so the connection stays usable at the previous version.
// Calling it again on a migrated connection does nothing.
Result<void> migrate(Conn& conn);

// The stored version.
Result<int64_t> user_version(Conn& conn);

}  // namespace tw::bt::db
