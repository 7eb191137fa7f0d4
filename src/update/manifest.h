// The update manifest, a JSON object published at "/downloads/latest.json" of the update endpoint:
//
//   {
//     "version": "0.2.3",                       newer than the running version to count as an update
//     "notes": "What changed" | null,            optional
//     "pub_date": "2026-12-01T10:00:00Z",        optional, not read
//     "url": "https://.../tarnwick-0.2.3.gz",    the archive: the program, or the program gzip-compressed
//     "signature": "untrusted comment: ..."      the archive's minisign signature file (or its base64)
//   }
//
// A manifest may carry per-platform downloads instead, which then take the place of "url" and
// "signature": "platforms": {"linux-x86_64": {"url": ..., "signature": ...}, ...}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::update {

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// "linux-x86_64", "linux-aarch64", ...: the key of this build in "platforms".
std::string_view this_platform();

tw::Result<Manifest> parse_manifest(std::string_view text, std::string_view platform = this_platform());

}  // namespace tw::update
