/*
 * Implements decode.h's parsers with hand-written byte-by-byte ASCII helpers that do not depend on
 * the locale. without_0x strips every repeated prefix. range_cap scans an error message for the
 * number before "block".
 */
#include "feeds/onchain/decode.h"

namespace tw::feeds::onchain {

namespace {

std::string_view without_0x(std::string_view text) {
  while (text.starts_with("0x")) text.remove_prefix(2);
  return text;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any other byte counts as 0 instead of failing, so hex_f64 never refuses input.
  return 0;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

double hex_f64(std::string_view text) {
  double value = 0;
  // Accumulates in a double. Beyond 2^53 the low digits are rounded away, but a 256-bit value
  // cannot overflow.
  for (char c : without_0x(text)) value = value * 16 + hex_digit(c);
  return value;
}

std::string topic_addr(std::string_view topic) {
  std::string_view rest = without_0x(topic);
  // Keeps the tail: a 64-character topic holds its address in the last 40 characters.
  if (rest.size() > 40) rest.remove_prefix(rest.size() - 40);
  std::string out = "0x";
  for (char c : rest) out.push_back(lower(c));
  return out;
}

std::optional<uint64_t> range_cap(std::string_view error) {
  std::string text(error);
  // Lowered so that both the phrase and "block" match in any case.
  for (char& c : text) c = lower(c);
  const size_t at = text.find("up to a ");
  if (at == std::string::npos) return std::nullopt;
  size_t i = at + 8;
  const size_t digits_from = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const size_t digits = i - digits_from;
  while (i < text.size() && blank(text[i])) ++i;
  // compare returns non-zero when fewer than five characters remain, so text that ends after the
  // number is refused.
  if (text.compare(i, 5, "block") != 0) return std::nullopt;
  if (digits == 0 || digits > 20) return std::nullopt;
  uint64_t value = 0;
  for (size_t k = digits_from; k < digits_from + digits; ++k) {
    const uint64_t d = static_cast<uint64_t>(text[k] - '0');
    // value*10+d fits exactly when value <= (UINT64_MAX-d)/10. For ...615 the last step passes;
    // for ...616 it fails.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  // A limit of 0 is answered as no limit found.
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace tw::feeds::onchain
