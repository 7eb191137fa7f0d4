#include "base/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/json.h"

using nlohmann::json;
using tw::base::Duplicates;
using tw::base::json_nests_deeper_than;
using tw::base::parse_json;
using tw::base::top_level_member;
using tw::base::value_nests_deeper_than;

TEST(StrictJson, ParsesValidText) {
  auto v = parse_json(R"({"a":1,"b":[true,null]})");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"], 1);
}

TEST(StrictJson, MalformedTextIsAnErrorValue) {
  for (auto bad : {"", "{", "{\"a\":}", "[1,2", "nul"}) {
    auto v = parse_json(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_NE(v.error().message.find("parse error"), std::string::npos) << v.error().message;
  }
}

TEST(StrictJson, DuplicateKeysRefusedOnlyWhenAsked) {
  const char* text = R"({"a":1,"n":{"x":1,"x":2}})";
  EXPECT_TRUE(parse_json(text, Duplicates::allow));
  auto refused = parse_json(text, Duplicates::refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "duplicate key `x`");
  // The same key in two sibling objects is not a duplicate.
  EXPECT_TRUE(parse_json(R"([{"x":1},{"x":2}])", Duplicates::refuse));
  // The first duplicate is named, wherever it sits; a syntax error after one is still a syntax error.
  EXPECT_EQ(parse_json(R"([1,{"y":[{"z":1,"z":2}],"y":3}])", Duplicates::refuse).error().message, "duplicate key `z`");
  EXPECT_EQ(tw::base::parse_ordered_json(R"({"b":1,"a":2,"b":3})", Duplicates::refuse).error().message,
            "duplicate key `b`");
  const auto cut = parse_json(R"({"a":1,"a":2)", Duplicates::refuse);
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().message.find("parse error"), std::string::npos) << cut.error().message;
  // What is read is the value nlohmann reads.
  const char* nested = R"({"a":[1,-2,3.5,"t",null,true,{"b":{}}],"c":{"d":[[]]},"e":18446744073709551615})";
  EXPECT_EQ(*parse_json(nested, Duplicates::refuse), json::parse(nested));
  EXPECT_EQ(tw::base::parse_ordered_json(nested, Duplicates::refuse)->dump(), nlohmann::ordered_json::parse(nested).dump());
}

TEST(StrictJson, OrderedKeepsKeyOrder) {
  auto v = tw::base::parse_ordered_json(R"({"z":1,"a":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"z":1,"a":2})");
}

TEST(StrictJson, NumbersBeyondADoubleAreErrorsWithoutTheLibrarysTag) {
  for (std::string text : {std::string("1e999"), std::string("[-1e999]"), std::string(401, '9')}) {
    auto r = parse_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().message.starts_with("number overflow parsing")) << r.error().message;
  }
  auto surrogate = parse_json(R"({"s":"\ud800"})");
  ASSERT_FALSE(surrogate);
  EXPECT_NE(surrogate.error().message.find("surrogate"), std::string::npos) << surrogate.error().message;
}

TEST(JsonMember, FindsATopLevelValueWithoutReadingTheRest) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    std::string text;
    std::optional<std::string> id;
  } cases[] = {
      {R"({"id":7,"cmd":"ping"})", "7"},
      {R"(  { "cmd" : "x" , "id" : "a\"b" } )", R"("a\"b")"},
      {R"({"args":{"id":1,"s":"}\""},"id":[2,{"x":"]"}]})", R"([2,{"x":"]"}])"},  // nested ids do not count
      {R"({"\u0069d":3})", "3"},                                               // an escaped key
      {R"({"id":1,"id":2})", "2"},                                              // the last, as the reader takes it
      {R"({"args":{"s":"\ud800"},"id":4})", "4"},                              // malformed further in
      {R"({"id":5,"args":[1e999])", "5"},                                      // malformed after it
      {R"({"args":)" + deep + R"(,"id":6})", "6"},                             // nested far too deep
      {R"({"args":[1,2,"id":8})", std::nullopt},                              // broken before it
      {R"({"cmd":"ping"})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {R"({"id":)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = top_level_member(c.text, "id");
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.id) << c.text.substr(0, 80);
  }
}

TEST(JsonNesting, CountsNestedContainersOutsideTexts) {
  const std::string deep(65, '[');
  struct Case {
    std::string text;
    bool deeper;
  } cases[] = {
      {std::string(64, '[') + std::string(64, ']'), false},
      {deep + std::string(65, ']'), true},
      {deep, true},  // cut short: still a bomb
      {"[" + std::string(64, '{') + "]", true},
      {R"({"msg":")" + deep + R"("})", false},                   // brackets inside a text
      {R"({"msg":"\")" + deep + R"("})", false},                // an escaped quote keeps the text open
      {R"({"a":"\\"})" + std::string(70, ']') + deep, true},     // an escaped backslash closes it
      {std::string(40, '[') + std::string(40, ']') + std::string(40, '[') + std::string(40, ']'), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(json_nests_deeper_than(c.text, 64), c.deeper) << c.text;

  // Parsed answers: the deepest branch counts, wherever it sits.
  const json flat = json::parse(R"({"data":[{"a":1},{"b":[2]}],"n":null})");
  EXPECT_FALSE(value_nests_deeper_than(flat, 4));  // object, array, object, array
  EXPECT_TRUE(value_nests_deeper_than(flat, 3));
  json deep_value = json::array();
  for (int i = 0; i < 64; ++i) deep_value = json::array({deep_value});
  EXPECT_TRUE(value_nests_deeper_than(json{{"x", 1}, {"y", deep_value}}, 64));
  EXPECT_FALSE(value_nests_deeper_than(deep_value, 65));
  EXPECT_FALSE(value_nests_deeper_than(json(7), 0));
}
