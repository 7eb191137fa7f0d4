#include "feeds/unlock_docs.h"

#include <mutex>

namespace tw::feeds::unlock_docs {

namespace {
std::mutex folder_mutex;
std::optional<std::filesystem::path> folder;
}  // namespace

bool set_dir(const std::filesystem::path& dir) {
  std::lock_guard lock(folder_mutex);
  if (folder) return false;
  folder = dir;
  return true;
}

std::optional<std::filesystem::path> dir() {
  std::lock_guard lock(folder_mutex);
  return folder;
}

}  // namespace tw::feeds::unlock_docs
