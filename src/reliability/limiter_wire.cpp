/*
 * Reads parts of a venue's HTTP answer as plain values. header_integer rejects any value with a
 * non-printable byte before passing the text to base::parse_i64. status_text adds the standard
 * reason phrase to the code. body_excerpt walks the body one UTF-8 sequence at a time through
 * utf8_sequence, copying valid sequences and writing U+FFFD for invalid ones until it reaches the
 * character limit.
 */
#include "reliability/limiter_wire.h"

#include "base/num.h"
#include "net/http.h"

#include <algorithm>

namespace tw::reliability {

std::optional<int64_t> header_integer(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  // Space (0x20) is outside the range, so " 7" gives nothing before any parsing; a control byte,
  // as in "12\x01", fails the same way.
  const bool printable = std::all_of(value->begin(), value->end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x21 && u <= 0x7e) || u == '\t';
  });
  if (!printable) return std::nullopt;
  return base::parse_i64(*value);
}

std::string status_text(int status) {
  std::string text = std::to_string(status);
  const std::string_view phrase = net::standard_reason(status);
  if (!phrase.empty()) {
    text += ' ';
    text += phrase;
  }
  return text;
}

namespace {

// Length of the valid UTF-8 sequence starting at `s[i]`, or 0 with `bad` = the bytes of its longest
// valid prefix (at least 1) that one replacement character stands for.
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad) {
  // bad starts at 1, so an invalid lead byte is skipped alone; each continuation byte that passes
  // raises it, e.g. "\xe2\x82" at the end of the body reaches bad = 2 and both bytes become one
  // replacement.
  const auto b0 = static_cast<unsigned char>(s[i]);
  bad = 1;
  if (b0 < 0x80) return 1;
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    if (b0 == 0xe0) lo = 0xa0;  // overlong
    if (b0 == 0xed) hi = 0x9f;  // surrogates
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    if (b0 == 0xf0) lo = 0x90;  // overlong
    if (b0 == 0xf4) hi = 0x8f;  // above U+10FFFF
  } else {
    // 0x80–0xc1 and 0xf5–0xff cannot start a sequence (continuation bytes, overlong two-byte
    // leads, beyond U+10FFFF), so one byte is replaced.
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    // Only the second byte has the narrowed range: 0xed 0xa0 fails here with bad still 1, so
    // "\xed\xa0\x80" turns into three replacements, one per byte.
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xbf;
    if (b < min || b > max) return 0;
    bad = k + 1;
  }
  return len;
}

}  // namespace

std::string body_excerpt(std::string_view body, size_t max_chars) {
  static constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  std::string out;
  size_t chars = 0;
  size_t i = 0;
  while (i < body.size() && chars < max_chars) {
    size_t bad = 1;
    const size_t len = utf8_sequence(body, i, bad);
    // A replacement counts as one character toward max_chars, however many bytes it covers.
    if (len == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(body.substr(i, len));
      i += len;
    }
    ++chars;
  }
  return out;
}

}  // namespace tw::reliability
