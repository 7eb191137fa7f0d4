// The error value every fallible operation returns: a short English message the page can show.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tw {

struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// `return tw::fail("invalid symbol");` inside a function returning Result<T>.
inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }

}  // namespace tw
