/*
 * Fills buffers from getrandom, turns 32 random bytes into a lowercase hex secret, and compares
 * secrets over every byte whatever the first difference.
 */
#include "base/secret.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace tw::base {

void random_bytes(std::span<unsigned char> out) {
  size_t got = 0;
  while (got < out.size()) {
    // getrandom may return fewer bytes than asked, so the loop carries the running offset got.
    ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // A result of zero, or a failure other than EINTR, aborts the process.
    if (n <= 0) std::abort();
    got += static_cast<size_t>(n);
  }
}

std::string random_secret() {
  unsigned char bytes[32];
  random_bytes(bytes);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    // High nibble first, so each byte gives two hex digits in reading order.
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  // Only the length ends the comparison early; the contents are always scanned in full.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace tw::base
