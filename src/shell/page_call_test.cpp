/*
 * Tests read_page_call on three kinds of frame. The first kind has a numeric id but cannot run,
 * and must come back refused under that same id, with a log problem and no arguments. The second
 * kind has an id that is missing, is not a non-negative integer, or cannot be read, and must get
 * no id. The third kind is a good call, which must keep its name and its argument object. The
 * depth cases sit on both sides of kMaxCallDepth: 500 levels inside args are accepted, 5000 and
 * 10000 are refused, and a bare 600-level array yields no id at all.
 */
#include "shell/page_call.h"

#include <gtest/gtest.h>

#include "json/json.h"

using nlohmann::json;
using tw::shell::read_page_call;

namespace {

// Builds depth opening brackets and then depth closing ones, so depth 2 gives [[]]; placed inside
// args it adds depth levels to the two objects around it.
std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
// Builds depth objects, each holding the next under key a with 1 innermost; depth 2 gives
// {"a":{"a":1}}.
std::string nested_objects(size_t depth) {
  std::string out;
  for (size_t i = 0; i < depth; ++i) out += R"({"a":)";
  out += "1";
  return out + std::string(depth, '}');
}

}  // namespace

// Each case's id is its position counting from 1, which the loop's counter relies on, so a new
// case must be appended with the next id.
TEST(PageCall, ACallThatCannotRunIsRefusedUnderItsOwnId) {
  struct Case {
    std::string text;
    std::string refusal_start;
  } cases[] = {
      {R"({"id":1,"cmd":"ping","args":{"x":)" + nested_arrays(5000) + "}}", "call nested too deeply (more than 512 levels)"},
      {R"({"id":2,"cmd":"ping","args":{"x":)" + nested_objects(10000) + "}}", "call nested too deeply"},
      {R"({"id":3,"cmd":"kv_set","args":{"key":"ui:x","value":"\ud83d"}})", "malformed call: parse error"},
      {R"({"id":4,"cmd":"candles","args":{"before":1e999}})", "malformed call: number overflow parsing '1e999'"},
      {R"({"id":5,"cmd":"candles","args":{"before":)" + std::string(401, '7') + "}}", "malformed call: number overflow"},
      {R"({"id":6,"cmd":"candles","args":{"before":NaN}})", "malformed call: parse error"},
      {R"({"id":7,"cmd":"ping","args":{"a":1,"a":2}})", "invalid args for command `ping`: duplicate key `a`"},
      {R"({"id":8,"args":{}})", "malformed call: no command name"},
      {R"({"id":9,"cmd":"ping","args":[1]})", "the arguments of `ping` are not a JSON object"},
  };
  uint64_t id = 0;
  for (const Case& c : cases) {
    ++id;
    auto call = read_page_call(c.text);
    // The id must be recovered even when the text is refused, because only then can the page's
    // promise be answered.
    EXPECT_EQ(call.id, id) << c.text.substr(0, 80);
    EXPECT_TRUE(call.refusal.starts_with(c.refusal_start)) << call.refusal;
    EXPECT_FALSE(call.problem.empty());
    // A refused call carries no arguments, so nothing can run it by mistake.
    EXPECT_EQ(call.args, nullptr);
  }
  // The surrogate's refusal says what was wrong with the text.
  EXPECT_NE(read_page_call(cases[2].text).refusal.find("surrogate"), std::string::npos);
}

// Covers text that is not JSON, a missing id, a string id, a negative id, an id beyond uint64_t, a
// top-level array, and nesting past the limit with no object around it; each must still say why in
// problem.
TEST(PageCall, AFrameWithoutANumericIdHasNobodyToAnswer) {
  for (std::string text : {std::string("not json"), std::string(R"({"cmd":"ping"})"), std::string(R"({"id":"7","cmd":"ping"})"),
                           std::string(R"({"id":-1,"cmd":"ping"})"), std::string(R"({"id":1e999,"cmd":"ping"})"),
                           std::string(R"([{"id":1}])"), nested_arrays(600)}) {
    auto call = read_page_call(text);
    EXPECT_FALSE(call.id) << text.substr(0, 40);
    EXPECT_FALSE(call.problem.empty());
  }
}

// Counting the two enclosing objects, the 500-level array stays under kMaxCallDepth, so this
// checks that legal depth is not refused; the second call checks that a null args reads as an
// empty object.
TEST(PageCall, AGoodCallKeepsItsArguments) {
  auto call = read_page_call(R"({"id":12,"cmd":"candles","args":{"symbol":"BTCUSDT","deep":)" + nested_arrays(500) + "}}");
  EXPECT_EQ(call.id, 12u);
  EXPECT_EQ(call.name, "candles");
  EXPECT_TRUE(call.refusal.empty()) << call.refusal;
  ASSERT_NE(call.args, nullptr);
  EXPECT_EQ((*call.args)["symbol"], "BTCUSDT");
  auto bare = read_page_call(R"({"id":13,"cmd":"ping","args":null})");
  ASSERT_NE(bare.args, nullptr);
  EXPECT_EQ(*bare.args, json::object());
}
