// Version texts of the form MAJOR.MINOR.PATCH with an optional "-pre.release" and "+build" (semantic
// versioning), and an optional leading "v". A pre-release sorts before its release; build
// metadata does not count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::update {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers after '-'
};

std::optional<Version> parse_version(std::string_view text);

// Negative, zero or positive as a is older than, the same as, or newer than b.
int compare(const Version& a, const Version& b);

}  // namespace tw::update
