// Reading one call frame of the page interface, {"id": 7, "cmd": "ping", "args": {...}}, as both
// shells receive it (the browser shell's socket and the native window's script-message handler).
//
// Every frame that carries a numeric id is answered: when the call cannot be run (the text is not
// valid JSON, it nests too deeply, it names no command, its arguments are not an object, it gives a
// key twice) it is refused with an error that says why, so the page's promise never waits for good.
// The id is then read from the text alone, without reading the rest. Only a frame with no readable
// id goes unanswered: there is no call to answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tw::shell {

// Arrays and objects nested deeper than this are refused unread: copying, comparing or writing out
// such a value recurses once per level, which a deep enough one turns into a stack overflow.
inline constexpr size_t kMaxCallDepth = 512;

struct PageCall {
  std::optional<uint64_t> id;  // none: nothing to answer
  std::string name;
  std::shared_ptr<const nlohmann::json> args;  // a JSON object; set when `refusal` is empty
  std::string refusal;                         // not empty: answer the call with this error, do not run it
  std::string problem;                         // why the frame was refused, for the log
};

PageCall read_page_call(std::string_view text);

}  // namespace tw::shell
