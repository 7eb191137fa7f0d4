// Walking and deleting folder trees without ever following a symbolic link: a link inside a tree
// counts 0 bytes and is deleted as a link, never what it points to.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace tw::app::tree {

// Total bytes of the regular files under `path` (or of `path` itself). Unreadable entries and
// anything that is neither a regular file nor a folder count 0.
uint64_t size_of(const std::filesystem::path& path);

// Deletes `path` and everything under it. A symbolic link at `path` itself is refused. Stops at
// the first failure, with the operating system's error text.
tw::Result<void> remove(const std::filesystem::path& path);

}  // namespace tw::app::tree
