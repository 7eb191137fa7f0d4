#include "analyzer/dir.h"

#include <mutex>

namespace tw::analyzer {

namespace {

struct Cell {
  std::mutex mutex;
  std::optional<std::filesystem::path> folder;
};

Cell& cell() {
  static Cell* c = new Cell;  // read by runs and commands until the process ends
  return *c;
}

}  // namespace

void set_dir(const std::filesystem::path& data_dir) {
  std::lock_guard lock(cell().mutex);
  if (!cell().folder) cell().folder = data_dir / "analyzer";
}

std::optional<std::filesystem::path> dir() {
  std::lock_guard lock(cell().mutex);
  return cell().folder;
}

}  // namespace tw::analyzer
