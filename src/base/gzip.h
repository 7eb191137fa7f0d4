// gzip and zlib compression for venue frames (HTX sends every market frame as a gzip member) and for
// files. Decompression is capped so a hostile or corrupt frame cannot make us allocate without bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::base {

inline constexpr size_t kInflateDefaultCap = 8 * 1024 * 1024;

// Decompresses one gzip member or one zlib stream (told apart by the header). Fails on corrupt or
// truncated input, on trailing bytes after the stream, and when the output would exceed `max_out` bytes.
Result<std::string> inflate(std::string_view compressed, size_t max_out = kInflateDefaultCap);

// One gzip member (with gzip header and trailer) holding `data`.
std::string gzip_compress(std::string_view data);

// One zlib stream (RFC 1950) holding `data`, deflated at `level` (0-9). Empty when compression fails.
std::string zlib_compress(std::string_view data, int level);

}  // namespace tw::base
