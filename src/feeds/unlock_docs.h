// Where the token-unlock calendar keeps the documents it reads: one folder for the whole process, set
// once when the hub is created (a later setting is ignored).
#pragma once

#include <filesystem>
#include <optional>

namespace tw::feeds::unlock_docs {

// True when this call set the folder; false when one was set before.
bool set_dir(const std::filesystem::path& dir);
std::optional<std::filesystem::path> dir();

}  // namespace tw::feeds::unlock_docs
