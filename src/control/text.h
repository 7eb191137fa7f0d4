// Unicode white space (the White_Space property) in UTF-8 text, as the tools trim tickers and read
// numbers: tab to carriage return, blank, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::control::text {

// The length in bytes of the white-space character starting at byte i, or 0.
size_t white_space_at(std::string_view s, size_t i);
// The length in bytes of the white-space character ending the text, or 0.
size_t white_space_before_end(std::string_view s);
// The text without white space at either end.
std::string_view trim(std::string_view s);

// ASCII letters changed case; every other byte kept.
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

}  // namespace tw::control::text
