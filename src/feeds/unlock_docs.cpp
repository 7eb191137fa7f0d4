#include "feeds/unlock_docs.h"

namespace tw::feeds::unlock_docs {

Dir& process_dir() {
  static Dir* folder = new Dir;  // read by the calendar's cell until the process ends
  return *folder;
}

bool set_dir(const std::filesystem::path& dir) { return process_dir().set(dir); }

std::optional<std::filesystem::path> dir() { return process_dir().get(); }

}  // namespace tw::feeds::unlock_docs
