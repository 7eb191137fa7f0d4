// The error value every fallible operation returns: a short English message the page can show.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tw {

// What kind of failure an error is, where a caller acts on the kind rather than showing the text.
enum class ErrorCode : unsigned char {
  Failed,        // any failure; the text says what
  NotSupported,  // the peer or venue does not offer the operation at all; retrying cannot help
};

struct Error {
  std::string message;
  ErrorCode code = ErrorCode::Failed;

  Error() = default;
  explicit Error(std::string msg, ErrorCode kind = ErrorCode::Failed) : message(std::move(msg)), code(kind) {}

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// `return tw::fail("invalid symbol");` inside a function returning Result<T>.
inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }

}  // namespace tw
