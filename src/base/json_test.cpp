#include "base/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using tw::base::Duplicates;
using tw::base::parse_json;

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
}

TEST(StrictJson, OrderedKeepsKeyOrder) {
  auto v = tw::base::parse_ordered_json(R"({"z":1,"a":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"z":1,"a":2})");
}
