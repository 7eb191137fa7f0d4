#include "app/data_dir.h"

#include <cstdlib>

#include "shell/shell.h"

namespace tw::app {

bool data_dir_overridden() {
  // An empty value would put the data in whatever folder the process was started from.
  const char* dir = std::getenv("TARNWICK_DATA_DIR");
  return dir && *dir;
}

tw::Result<std::filesystem::path> data_dir(const shell::Shell& shell) {
  if (data_dir_overridden()) return std::filesystem::path(std::getenv("TARNWICK_DATA_DIR"));
  return shell.app_data_dir();
}

}  // namespace tw::app
