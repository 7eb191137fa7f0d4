/*
 * Turns a downloaded archive into program bytes and swaps them in for an existing file. unpack
 * inflates only input that starts with the two gzip magic bytes and returns anything else
 * unchanged. replace_file writes a hidden temporary file in the target's folder, copies the old
 * mode, flushes and renames it over the resolved target, and removes the temporary file on any
 * failure after creating it.
 */
#include "update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/gzip.h"
#include "base/os_io.h"

namespace tw::update {

namespace {

using base::os_error;
using base::write_all;

}  // namespace

tw::Result<std::string> unpack(std::string archive, size_t max_bytes) {
  // Only the gzip magic 0x1f 0x8b selects inflation, so input of 0 or 1 bytes, or with any other
  // first bytes, is returned as is.
  if (archive.size() >= 2 && static_cast<unsigned char>(archive[0]) == 0x1f &&
      static_cast<unsigned char>(archive[1]) == 0x8b) {
    auto inflated = base::inflate(archive, max_bytes);
    if (!inflated) return tw::fail("the archive could not be unpacked: " + inflated.error().message);
    return std::move(*inflated);
  }
  return archive;
}

tw::Result<void> replace_file(const std::filesystem::path& target_in, std::string_view content) {
  std::error_code ec;
  // canonical resolves symbolic links and fails on a missing path, so a link is kept while the
  // file behind it is replaced, and nothing is created where no file exists.
  const std::filesystem::path target = std::filesystem::canonical(target_in, ec);
  if (ec) return tw::fail("could not find " + target_in.string() + ": " + ec.message());
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return tw::fail("could not read " + target.string() + ": " + os_error(errno));
  if (!S_ISREG(old.st_mode)) return tw::fail(target.string() + " is not a regular file");

  // The temporary file sits in the target's folder so the rename stays within one file system;
  // mkostemp rewrites the six X characters in place, which is why temp must be a mutable string.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return tw::fail("could not write beside " + target.string() + ": " + os_error(errno));
  auto give_up = [&](const std::string& what) {
    // errno is saved first because close and unlink below may overwrite it.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return tw::fail(what + ": " + os_error(err));
  };
  if (!write_all(fd, content)) return give_up("could not write " + temp);
  if (::fchmod(fd, old.st_mode & 07777) != 0) return give_up("could not set the permissions of " + temp);
  if (::fsync(fd) != 0) return give_up("could not flush " + temp);
  const int closing = fd;
  // fd is cleared before close so that give_up, if close fails, does not close the descriptor a
  // second time.
  fd = -1;
  if (::close(closing) != 0) return give_up("could not write " + temp);
  if (::rename(temp.c_str(), target.c_str()) != 0) return give_up("could not replace " + target.string());

  // The rename itself must reach the disk too, or a crash could bring the old name back.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing to open or flush the folder is ignored, because the file has already been replaced at
  // this point.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace tw::update
