#include "analyzer/dir.h"

namespace tw::analyzer {

Dir& process_dir() {
  static Dir* folder = new Dir;  // read by runs and commands until the process ends
  return *folder;
}

void set_dir(Dir& folder, const std::filesystem::path& data_dir) { folder.set(data_dir / "analyzer"); }

void set_dir(const std::filesystem::path& data_dir) { set_dir(process_dir(), data_dir); }

std::optional<std::filesystem::path> dir() { return process_dir().get(); }

}  // namespace tw::analyzer
