/*
 * Gives the system's text for an errno value, and writes a buffer in pieces of at most kMaxPiece
 * bytes, retrying interrupted writes and continuing after short ones.
 */
#include "base/os_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tw::base {

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

bool write_all(int fd, std::string_view bytes) {
  constexpr size_t kMaxPiece = 0x7fff'f000;  // what one write(2) moves at the most on Linux
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kMaxPiece));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that moves no bytes is reported as EIO, so the caller sees an errno that names a
      // failure.
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace tw::base
