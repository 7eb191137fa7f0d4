// A JSON text read strictly and remembered with where each of its values ends, so that the readers of
// the outside reader's files can say at which line and column a value has the wrong type. A key given
// twice in one object, a number too large for a double and anything after the value but white space
// are refused, each with its line and column.
#pragma once

#include "base/error.h"
#include "json/json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tw::feeds::unlock_docs {

// Line (from 1) and column (the bytes read on that line) of the last byte of a value.
struct Where {
  int64_t line = 0;
  int64_t column = 0;
};

class Located {
 public:
  static Result<Located> parse(std::string_view text);

  const nlohmann::json& root() const { return root_; }
  // Where the value at `path` ends; paths are made with child_path from "" (the root).
  Where where(const std::string& path) const;
  // "{message} at line {l}, column {c}" of the value at `path`.
  Error at(const std::string& path, std::string_view message) const;

  static std::string child_path(const std::string& parent, std::string_view key);
  static std::string child_path(const std::string& parent, size_t index);

 private:
  friend class LocatingSax;
  nlohmann::json root_;
  std::unordered_map<std::string, Where> where_;
};

}  // namespace tw::feeds::unlock_docs
