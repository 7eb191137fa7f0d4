// Where the token-unlock calendar keeps the documents it reads: set once when the hub is created (a
// later setting is ignored). The app's is the process's folder below; a test makes its own `Dir`.
#pragma once

#include <filesystem>
#include <optional>

#include "base/set_once.h"

namespace tw::feeds::unlock_docs {

using Dir = base::SetOnce<std::filesystem::path>;

// The process's folder, which the hub sets and the calendar's cell reads.
Dir& process_dir();

// The same through the process's folder. True when this call set the folder; false when one was set
// before.
bool set_dir(const std::filesystem::path& dir);
std::optional<std::filesystem::path> dir();

}  // namespace tw::feeds::unlock_docs
