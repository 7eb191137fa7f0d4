/*
 * Measures and deletes folder trees through file descriptors and the *at calls, so each step is
 * resolved relative to an already opened folder rather than by walking a path again. size_of and
 * remove both split the path into an opened parent and a last name; size_at recurses for sizes,
 * and remove_at recurses for deletion after entries_of has listed a folder in full. Every lookup
 * uses AT_SYMLINK_NOFOLLOW or O_NOFOLLOW, so links are measured as nothing and unlinked as links.
 */
#include "app/tree.h"
#include "base/os_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace tw::app::tree {

namespace fs = std::filesystem;

namespace {

using base::os_error;

// A failure to stat or open counts as 0 bytes rather than an error, so a partly unreadable tree
// still gives a total. Example: a folder with a 100-byte file and a subfolder holding 23 bytes
// gives 123.
uint64_t size_at(int dir_fd, const char* name) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
  if (!S_ISDIR(st.st_mode)) return 0;
  int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return 0;
  }
  uint64_t total = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    // Sizes the child relative to this folder's descriptor, so no path is ever rebuilt.
    total += size_at(::dirfd(dir), e->d_name);
  }
  ::closedir(dir);
  return total;
}

// The entries of the open folder `fd`, read in full before anything is deleted from it.
tw::Result<std::vector<std::string>> entries_of(int fd) {
  // fdopendir takes over the descriptor it is given and closedir closes it; working on a duplicate
  // leaves the caller's fd open for the unlinkat calls that follow.
  int copy = ::dup(fd);
  if (copy < 0) return tw::fail(os_error(errno));
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    int err = errno;
    ::close(copy);
    return tw::fail(os_error(err));
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on error; clearing errno first lets the two be told
  // apart.
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  const int err = errno;
  ::closedir(dir);
  if (err) return tw::fail(os_error(err));
  return names;
}

tw::Result<void> remove_at(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return tw::fail(os_error(errno));
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return tw::fail(os_error(errno));
    return {};
  }
  int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return tw::fail(os_error(errno));
  // The listing is finished and its stream closed before any child is removed, so deleting entries
  // cannot disturb the directory stream.
  auto names = entries_of(fd);
  tw::Result<void> result;
  if (!names) result = std::unexpected(names.error());
  else
    for (const auto& child : *names)
      if (result = remove_at(fd, child); !result) break;
  ::close(fd);
  // The folder's fd is closed on every path first; the folder itself is only removed once every
  // child has gone.
  if (!result) return result;
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return tw::fail(os_error(errno));
  return {};
}

// The folder holding `path` and its last component, for the *at calls.
struct Split {
  fs::path parent;
  std::string name;
};
Split split(const fs::path& path) {
  fs::path p = fs::absolute(path).lexically_normal();
  // A path ending in a separator normalizes to an empty filename; stepping up once makes "/a/b/"
  // give parent "/a" and name "b", while "/" keeps an empty name.
  if (p.has_filename() == false && p.has_parent_path()) p = p.parent_path();
  return {p.parent_path(), p.filename().string()};
}

}  // namespace

uint64_t size_of(const fs::path& path) {
  auto [parent, name] = split(path);
  if (name.empty()) return 0;
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  uint64_t total = size_at(fd, name.c_str());
  ::close(fd);
  return total;
}

tw::Result<void> remove(const fs::path& path) {
  auto [parent, name] = split(path);
  // Refuses the root, which splits into an empty name, and the dot names, which would target
  // another folder.
  if (name.empty() || name == "." || name == "..") return tw::fail("not a folder that can be deleted");
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tw::fail(os_error(errno));
  struct stat st {};
  tw::Result<void> result;
  // Only the top entry is checked for being a link; below it, remove_at unlinks links like files,
  // since under AT_SYMLINK_NOFOLLOW they are never S_ISDIR.
  if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) result = tw::fail(os_error(errno));
  else if (S_ISLNK(st.st_mode)) result = tw::fail("it is a symbolic link");
  else result = remove_at(fd, name);
  ::close(fd);
  return result;
}

}  // namespace tw::app::tree
