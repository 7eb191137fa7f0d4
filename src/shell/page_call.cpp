#include "shell/page_call.h"

#include "base/json.h"
#include "json/json.h"

namespace tw::shell {

namespace {

using json = nlohmann::json;

// The id of a frame that cannot be read whole; only a plain whole number is a call's id.
std::optional<uint64_t> salvaged_id(std::string_view text) {
  auto raw = base::top_level_member(text, "id");
  if (!raw || raw->empty() || raw->front() < '0' || raw->front() > '9') return std::nullopt;
  auto id = base::parse_json(*raw);
  if (!id || !id->is_number_unsigned()) return std::nullopt;
  return id->get<uint64_t>();
}

PageCall refused_unread(std::string_view text, std::string why) {
  PageCall call;
  call.id = salvaged_id(text);
  call.problem = why;
  call.refusal = std::move(why);
  return call;
}

// A frame that reads as JSON; `duplicate` is the strict reader's complaint, if any.
PageCall from_frame(json& frame, const std::string& duplicate) {
  PageCall call;
  auto id_it = frame.is_object() ? frame.find("id") : frame.end();
  if (!frame.is_object() || id_it == frame.end() || !id_it->is_number_unsigned()) {
    call.problem = "not a call (no numeric id)";
    return call;
  }
  call.id = id_it->get<uint64_t>();
  auto cmd_it = frame.find("cmd");
  if (cmd_it == frame.end() || !cmd_it->is_string()) {
    call.problem = "call " + std::to_string(*call.id) + " names no command";
    call.refusal = "malformed call: no command name";
    return call;
  }
  call.name = cmd_it->get<std::string>();
  auto args = std::make_shared<json>(json::object());
  if (auto args_it = frame.find("args"); args_it != frame.end() && !args_it->is_null()) {
    if (!args_it->is_object()) {
      call.problem = "arguments of " + call.name + " are not an object";
      call.refusal = "the arguments of `" + call.name + "` are not a JSON object";
      return call;
    }
    *args = std::move(*args_it);  // moved, not copied: a copy walks the value recursively
  }
  // Records read from the arguments (a signal configuration, an alert rule) refuse a key given
  // twice, which the parsed value no longer shows.
  if (!duplicate.empty()) {
    call.problem = "call " + std::to_string(*call.id) + " gives a key twice";
    call.refusal = "invalid args for command `" + call.name + "`: " + duplicate;
    return call;
  }
  call.args = std::move(args);
  return call;
}

}  // namespace

PageCall read_page_call(std::string_view text) {
  if (base::json_nests_deeper_than(text, kMaxCallDepth))
    return refused_unread(text, "call nested too deeply (more than " + std::to_string(kMaxCallDepth) + " levels)");
  auto strict = base::parse_json(text, base::Duplicates::refuse);
  if (strict) return from_frame(*strict, {});
  // Either a key given twice (the text reads when duplicates are allowed) or not JSON at all: a
  // lone surrogate ("\ud800", which the page's JSON.stringify writes for half an emoji), a number
  // beyond a double (1e999), NaN.
  auto plain = base::parse_json(text);
  if (plain) return from_frame(*plain, strict.error().message);
  PageCall call = refused_unread(text, "malformed call: " + plain.error().message);
  call.problem = "not JSON: " + plain.error().message;
  return call;
}

}  // namespace tw::shell
