// What the REST gateway reads from a venue's answer, as pure functions: the integer headers
// (used weight, Retry-After), the status text and the excerpt of an error body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::reliability {

// A header value that is printable ASCII and a whole signed 64-bit decimal integer (optional sign,
// then digits). Anything else (an HTTP date, "15a0", an empty value, an absent header) gives nothing.
std::optional<int64_t> header_integer(std::optional<std::string_view> value);

// "429 Too Many Requests": the code and its standard phrase; the code alone when it has none.
std::string status_text(int status);

// The first `max_chars` characters of a body, with every invalid UTF-8 sequence replaced by U+FFFD.
// Counting characters, never bytes, keeps a multi-byte character whole at the cut.
std::string body_excerpt(std::string_view body, size_t max_chars);

}  // namespace tw::reliability
