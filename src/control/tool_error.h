// The error of the tools' registry and commands. Only `message` reaches the page (in the window and on
// a phone); `code` and `status` stay in the backend.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace tw::control {

struct ToolError {
  std::string message;
  std::string code;  // "bad_request" or "unknown_job"
  uint16_t status = 400;

  static ToolError bad_request(std::string m) { return {std::move(m), "bad_request", 400}; }
  static ToolError unknown_job(std::string m) { return {std::move(m), "unknown_job", 404}; }
  friend bool operator==(const ToolError&, const ToolError&) = default;
};

template <class T>
using ToolResult = std::expected<T, ToolError>;

}  // namespace tw::control
