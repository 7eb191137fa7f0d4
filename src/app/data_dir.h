// Where the application keeps its files: $TARNWICK_DATA_DIR when set (taken unchanged), else the
// platform's per-user application-data folder of the identifier. Nothing here creates it.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace tw::shell {
class Shell;
}

namespace tw::app {

tw::Result<std::filesystem::path> data_dir(const shell::Shell& shell);

// True when TARNWICK_DATA_DIR names the data folder.
bool data_dir_overridden();

}  // namespace tw::app
