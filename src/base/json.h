// The strict JSON reader. Every text from outside (venues, the page, files) is parsed here so that
// a malformed text becomes an Error value instead of an exception.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace tw::base {

enum class Duplicates { allow, refuse };

// Parses one JSON text. With Duplicates::refuse an object that names a key twice is an error
// ("duplicate key `k`"); with allow the last one wins, as nlohmann does by default.
// A syntax error carries the parser's own description ("parse error at line 1, column 5: ...").
Result<nlohmann::json> parse_json(std::string_view text, Duplicates dup = Duplicates::allow);
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text, Duplicates dup = Duplicates::allow);

// Whether JSON text nests more than `limit` arrays and objects inside one another (brackets inside texts
// do not count; malformed text is left to the parser). A value nested far deeper than any real message
// (a bomb of brackets) would overflow the stack of any recursive walk over it (the parser, a copy, a
// dump, a comparison), so such a text is refused unread.
bool json_nests_deeper_than(std::string_view text, size_t limit);
// The same for a parsed value, walked without recursion.
bool value_nests_deeper_than(const nlohmann::json& value, size_t limit);

// The raw text of the value that a JSON object text gives `key` at its top level (the last one when
// the key is given twice), found by skipping over the other members unread and without recursion:
// what a message that cannot be read whole (malformed further on, or nested too deep) still says
// about itself, such as the id of a call that must be answered. None when the text does not start
// as an object, has no such member, or breaks off before reaching it.
std::optional<std::string_view> top_level_member(std::string_view text, std::string_view key);

}  // namespace tw::base
