// Putting a verified update in place.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::update {

// The program inside an archive: a gzip member is inflated (at most `max_bytes` out), anything
// else is the program itself.
tw::Result<std::string> unpack(std::string archive, size_t max_bytes);

// Replaces the file at `target` (symbolic links resolved) by `content` so that a reader sees either
// the old file or the whole new one: written to a new file beside it, flushed to disk, renamed
// over it, and the folder flushed. The new file takes the old one's permission bits. On failure the
// target is as it was and the new file is removed.
tw::Result<void> replace_file(const std::filesystem::path& target, std::string_view content);

}  // namespace tw::update
