// The way into nlohmann::json for every file of the program: the library's header, plus the promise
// that the templates all of them use (the value types, their parsers, lexers and serialiser) are
// compiled once, in this module, instead of again in every file that parses or dumps a value. In the
// sanitised test build those copies were a third of all generated code.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// The classes compiled once, for one object map (`std::map` for nlohmann::json,
// `nlohmann::ordered_map` for nlohmann::ordered_json). `iter_impl` is only listed for constant values:
// the class of the mutable iterator cannot be instantiated whole (one of its members converts the
// other way only).
#define TW_JSON_COMPILED_ONCE(HOW, MAP)                                                                    \
  HOW class nlohmann::basic_json<MAP>;                                                                     \
  HOW class nlohmann::detail::serializer<nlohmann::basic_json<MAP>>;                                       \
  HOW class nlohmann::detail::iter_impl<const nlohmann::basic_json<MAP>>;                                  \
  HOW class nlohmann::detail::json_ref<nlohmann::basic_json<MAP>>;                                         \
  HOW class nlohmann::detail::json_sax_dom_parser<nlohmann::basic_json<MAP>>;                              \
  HOW class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::basic_json<MAP>>;                     \
  HOW class nlohmann::detail::lexer<nlohmann::basic_json<MAP>, nlohmann::detail::iterator_input_adapter<const char*>>; \
  HOW class nlohmann::detail::parser<nlohmann::basic_json<MAP>, nlohmann::detail::iterator_input_adapter<const char*>>; \
  HOW class nlohmann::detail::lexer<nlohmann::basic_json<MAP>,                                             \
                                    nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  HOW class nlohmann::detail::parser<nlohmann::basic_json<MAP>,                                            \
                                     nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

TW_JSON_COMPILED_ONCE(extern template, std::map)
TW_JSON_COMPILED_ONCE(extern template, nlohmann::ordered_map)
