/*
 * Checks that the bytes form complete UTF-8 sequences, with valid lead-byte and continuation-byte
 * shapes.
 */
#include "feeds/unlock_docs/text.h"

namespace tw::feeds::unlock_docs {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The sequence length comes from the lead byte, so 0xC3 gives 2. A continuation byte, or any
    // byte from 0xF8 up, gives 0 and fails the check.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += n;
  }
  return true;
}

}  // namespace tw::feeds::unlock_docs
