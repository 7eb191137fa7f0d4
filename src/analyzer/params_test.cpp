/*
 * Tests how the settings are read, checked and written back: bound messages, quarter-day rounding,
 * type errors and the JSON form. Most cases go through the checked helper, which runs from_json
 * and then check and reduces the outcome to one string.
 */
#include "analyzer/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/json.h"

namespace tw::analyzer {
namespace {

using nlohmann::json;

// The checked settings of a JSON value, or the first error text.
std::string checked(const json& value, Params* out = nullptr) {
  // Read errors get a "read: " prefix so a test can tell them from a failed bound; `out` is
  // written only when both steps pass.
  auto read = Params::from_json(value);
  if (!read) return "read: " + read.error().message;
  auto ok = read->check();
  if (!ok) return ok.error().message;
  if (out) *out = *ok;
  return "ok";
}

TEST(Params, DefaultsAndTheirJsonForm) {
  for (const json& v : {json(nullptr), json::object()}) {
    Params p;
    ASSERT_EQ(checked(v, &p), "ok") << v.dump();
    // nlohmann::json keeps object keys sorted, so the dump's key order is fixed, and whole doubles
    // print with ".0".
    EXPECT_EQ(p.json().dump(),
              R"({"baseline":true,"custom_footprint_settings":false,"days":2.0,"footprint":true,"max_minutes":15,)"
              R"("max_trade_pages":120,"min_pct":5.0,"min_volume":0.0,"trade_budget":3000})");
    EXPECT_FALSE(p.sig_cfg);
  }
}

TEST(Params, Bounds) {
  struct Case {
    const char* params;
    const char* result;
  };
  // -0.0 passes the min_volume bound because -0.0 < 0 is false, and a trade_budget of 0 is allowed
  // as the no-limit value.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"days":0.3})", "ok"},
           {R"({"days":3.1})", "days must be between 0.25 and 3"},
           {R"({"days":0.24})", "days must be between 0.25 and 3"},
           {R"({"days":3})", "ok"},
           {R"({"min_pct":0.99})", "min_pct must be between 1 and 50"},
           {R"({"min_pct":50})", "ok"},
           {R"({"max_minutes":0})", "max_minutes must be between 1 and 120"},
           {R"({"max_minutes":121})", "max_minutes must be between 1 and 120"},
           {R"({"max_minutes":1})", "ok"},
           {R"({"max_minutes":120})", "ok"},
           {R"({"max_trade_pages":4})", "max_trade_pages must be between 5 and 400"},
           {R"({"max_trade_pages":401})", "max_trade_pages must be between 5 and 400"},
           {R"({"trade_budget":100000})", "ok"},
           {R"({"trade_budget":100001})", "trade_budget must be at most 100000"},
           {R"({"trade_budget":0})", "ok"},
           {R"({"min_volume":-1})", "min_volume must be 0 or more"},
           {R"({"min_volume":-0.0})", "ok"},
           {R"({"min_volume":5})", "ok"},
           // The first failing check names the error.
           {R"({"days":9,"min_pct":0})", "days must be between 0.25 and 3"},
       }) {
    EXPECT_EQ(checked(json::parse(c.params)), c.result) << c.params;
  }
}

TEST(Params, NotANumberFailsItsBound) {
  Params p;
  // NaN and infinity are set on the struct directly, since JSON text cannot carry them.
  p.days = std::nan("");
  EXPECT_EQ(p.check().error().message, "days must be between 0.25 and 3");
  p = {};
  p.min_volume = std::numeric_limits<double>::infinity();
  EXPECT_EQ(p.check().error().message, "min_volume must be 0 or more");
}

TEST(Params, DaysRoundToQuarters) {
  // Pairs of given and expected days: 0.3*4 = 1.2 rounds to 1, giving 0.25, and 0.375*4 = 1.5
  // rounds away from zero to 2, giving 0.5.
  for (auto [given, rounded] : {std::pair{0.3, 0.25}, {2.125, 2.25}, {0.375, 0.5}, {2.9, 3.0}, {1.0, 1.0}}) {
    Params p;
    ASSERT_EQ(checked(json{{"days", given}}, &p), "ok");
    EXPECT_EQ(p.days, rounded) << given;
  }
}

TEST(Params, WrongTypesFailTheReading) {
  // Covers a string for a bool, a fraction for an integer, a negative for an unsigned count, a
  // string for a double, a malformed signal configuration and a top-level array, which is not an
  // object.
  for (const char* text : {R"({"footprint":"true"})", R"({"max_minutes":1.5})", R"({"trade_budget":-1})",
                           R"({"days":"2"})", R"({"sig_cfg":[3.0]})", R"({"sig_cfg":{"stack_min":"x"}})", R"([1])"}) {
    auto read = Params::from_json(json::parse(text));
    EXPECT_FALSE(read) << text;
  }
  auto read = Params::from_json(json::parse(R"({"footprint":"true"})"));
  EXPECT_EQ(read.error().message, R"(invalid type: string "true", expected a boolean)");
}

TEST(Params, SignalConfiguration) {
  Params p;
  ASSERT_EQ(checked(json::parse(R"({"sig_cfg":null})"), &p), "ok");
  EXPECT_FALSE(p.sig_cfg);
  // An empty sig_cfg object still counts as custom settings and equals the default configuration;
  // the unknown top-level key is ignored.
  ASSERT_EQ(checked(json::parse(R"({"sig_cfg":{},"unknown":1})"), &p), "ok");
  ASSERT_TRUE(p.sig_cfg);
  EXPECT_EQ(*p.sig_cfg, aggregate::SignalConfig{});
  EXPECT_EQ(p.json()["custom_footprint_settings"], true);
  ASSERT_EQ(checked(json::parse(R"({"sig_cfg":{"stack_min":5}})"), &p), "ok");
  EXPECT_EQ(p.sig_cfg->stack_min, 5u);
}

TEST(Params, JsonWritesWholeFloatsWithAPointAndNonFiniteAsNull) {
  Params p;
  // A whole-valued double still dumps with a decimal point, and an infinite one dumps as null.
  p.min_volume = 1250000;
  p.min_pct = std::numeric_limits<double>::infinity();
  const std::string text = p.json().dump();
  EXPECT_NE(text.find(R"("min_volume":1250000.0)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("min_pct":null)"), std::string::npos) << text;
}

}  // namespace
}  // namespace tw::analyzer
