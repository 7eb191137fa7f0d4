// Plain text out of the HTML and XML the news sources send, and the small Unicode-aware text helpers
// the news readers share. Also used by the unlock-document reader's page reading. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw::feeds::news {

// Character references replaced: the six names lt, gt, amp, quot, apos and nbsp (a plain space), and
// decimal or hexadecimal numbers that are Unicode scalar values. Anything else keeps its "&", and
// replaced text is not scanned again ("&amp;lt;" gives "&lt;").
std::string unescape(std::string_view text);

// An HTML fragment as text: the three <br> forms become line breaks, every tag is dropped, references
// are unescaped, lines are trimmed, blank lines at either end dropped and runs of them kept as one.
std::string html_text(std::string_view html);

// The text as valid UTF-8: every byte that does not begin a well-formed sequence becomes U+FFFD.
std::string valid_utf8(std::string_view text);

// White space (Unicode's) trimmed from both ends of UTF-8 text.
std::string_view trim(std::string_view text);

// The first `n` Unicode scalar values of UTF-8 text.
std::string first_chars(std::string_view text, size_t n);

// Lines split at "\n", a "\r" right before it dropped.
std::vector<std::string_view> lines_of(std::string_view text);

// The headline (first non-blank line, trimmed, at most 300 characters) and the body (every later
// non-blank line, trimmed, joined by "\n", at most 700 characters) of a post's text.
struct TitleBody {
  std::string title;
  std::string body;
};
TitleBody split_title(std::string_view text);

inline constexpr size_t kTitleChars = 300;
inline constexpr size_t kBodyChars = 700;

}  // namespace tw::feeds::news
