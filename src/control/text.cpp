/*
 * Finds white space in UTF-8 text at a byte position or at the end, and trims with these two
 * finders. A single ASCII byte is checked first, then a fixed set of multi-byte sequences. The two
 * case changes beside them touch ASCII letters only.
 */
#include "control/text.h"

#include <array>

namespace tw::control::text {

namespace {

// The characters of more than one byte.
constexpr std::array<std::string_view, 18> kWide = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
};
constexpr std::string_view kIdeographic = "\xE3\x80\x80";

// Blank, plus bytes tab through carriage return (9 to 13).
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

size_t white_space_at(std::string_view s, size_t i) {
  // An index at or past the end answers 0, so callers can loop without their own bounds check.
  if (i >= s.size()) return 0;
  if (ascii_space(s[i])) return 1;
  const std::string_view rest = s.substr(i);
  for (std::string_view w : kWide)
    if (rest.starts_with(w)) return w.size();
  return rest.starts_with(kIdeographic) ? kIdeographic.size() : 0;
}

// Only the last byte is tested for ASCII; a multi-byte space counts only if the text ends with its
// whole sequence.
size_t white_space_before_end(std::string_view s) {
  if (s.empty()) return 0;
  if (ascii_space(s.back())) return 1;
  for (std::string_view w : kWide)
    if (s.ends_with(w)) return w.size();
  return s.ends_with(kIdeographic) ? kIdeographic.size() : 0;
}

std::string_view trim(std::string_view s) {
  // Strips one character at a time from the front, then from the back. For example, "\t BTC "
  // becomes "BTC". All-white input is emptied by the first loop, and the second ends at once.
  for (size_t n; (n = white_space_at(s, 0)) != 0;) s.remove_prefix(n);
  for (size_t n; (n = white_space_before_end(s)) != 0;) s.remove_suffix(n);
  return s;
}

// Bytes of multi-byte characters fall outside 'a' to 'z' whatever the sign of char, so they pass
// through unchanged.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace tw::control::text
