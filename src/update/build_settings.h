// The update host and key this program was built with (CMake cache variables TW_UPDATE_ENDPOINT and
// TW_UPDATE_PUBLIC_KEY). A build without a key cannot update itself. TARNWICK_ENDPOINTS can point
// the service "update" elsewhere (tests: a fake on 127.0.0.1).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "update/updater.h"

namespace tw::update {

std::string_view built_in_endpoint();
std::string_view built_in_public_key();

// The settings of this program: endpoint("update", built-in), the built-in key, and what an
// install replaces.
Settings build_settings(std::string current_version, std::filesystem::path executable);

}  // namespace tw::update
