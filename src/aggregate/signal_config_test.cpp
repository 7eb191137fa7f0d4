/*
 * Tests the parsing and printing of SignalConfig. parse_signal_config reads a JSON object, or a
 * positional array, into the struct; missing keys either take the defaults or are refused.
 * to_compact_json, to_text and cfg_hash turn it back into text or a hash. The cases pin the exact
 * error texts for duplicate keys, wrong types, out-of-range integers and over-long arrays, as well
 * as the shortest float forms from float_text. The hash checks show that key order does not change
 * the hash, while a change to any one of the 16 fields does.
 */
#include "aggregate/signal_config.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "aggregate/float_text.h"
#include "json/json.h"

namespace tw::aggregate {
namespace {

// The defaults in field order, exactly as to_compact_json prints them. Float fields keep a point
// or an exponent (3.0, 1e-9) and integer fields print bare, which the hash test uses to decide
// whether a field gets +0.25 or +1.
constexpr const char* kDefaultJson =
    R"({"imb_ratio":3.0,"zero_floor":1e-9,"min_cell_mult":0.5,"stack_min":3,"absorb_mult":4.0,)"
    R"("absorb_band":0.35,"absorb_max_progress_rows":2,"absorb_reject_rows":2,"div_mult":1.0,)"
    R"("swing_lookback":10,"exhaust_frac":0.15,"ua_min_frac":0.25,"naked_poc_pct":0.8,"stats_window":100,)"
    R"("min_warmup":10,"fade_after_bars":30})";

TEST(SignalConfig, EmptyObjectGivesTheDefaults) {
  // An empty object is accepted because, without MissingKeys::refuse, every missing key takes its
  // default.
  auto cfg = parse_signal_config("{}");
  ASSERT_TRUE(cfg) << cfg.error().message;
  EXPECT_EQ(*cfg, SignalConfig{});
  EXPECT_EQ(to_compact_json(*cfg), kDefaultJson);
  // The defaults written out read back as themselves.
  EXPECT_EQ(*parse_signal_config(kDefaultJson), SignalConfig{});
}

TEST(SignalConfig, AcceptedInputs) {
  struct Case {
    std::string text;
    SignalConfig expected;
  };
  SignalConfig imb2;
  imb2.imb_ratio = 2.0;
  SignalConfig div;
  div.div_mult = 1.5;
  SignalConfig three;
  three.imb_ratio = 4;
  three.zero_floor = 0.5;
  three.min_cell_mult = 1;
  SignalConfig ints;
  ints.stack_min = 4294967295u;
  ints.absorb_reject_rows = -7;
  ints.stats_window = 18446744073709551615ull;
  // An array is read by position in field order, so [4, 0.5, 1] sets imb_ratio, zero_floor and
  // min_cell_mult and leaves the rest at their defaults. Key matching is case-sensitive, which is
  // why "DIV_MULT" is ignored. The integer case sits at the u32 and u64 maxima and puts a negative
  // number in a signed field.
  const Case cases[] = {
      {R"({"imb_ratio": 2})", imb2},
      {R"({"div_mult": 1.5, "DIV_MULT": 9, "other": "x"})", div},  // unknown keys are ignored
      {"[4, 0.5, 1]", three},
      {R"({"stack_min": 4294967295, "absorb_reject_rows": -7, "stats_window": 18446744073709551615})", ints},
  };
  for (const Case& c : cases) {
    auto cfg = parse_signal_config(c.text);
    ASSERT_TRUE(cfg) << c.text << ": " << cfg.error().message;
    EXPECT_EQ(*cfg, c.expected) << c.text;
  }
}

// Messages are matched as substrings, so a prefix may surround them. One past the u32 maximum, -1
// for a u64 field and 2^63 for absorb_max_progress_rows are invalid values. A float, even 10.0, in
// an integer field is an invalid type. Seventeen array items are one more than the 16 fields.
TEST(SignalConfig, RefusedInputsCarryTheReason) {
  struct Case {
    std::string text, message_part;
  } cases[] = {
      {R"({"imb_ratio": 2, "imb_ratio": 3})", "duplicate key `imb_ratio`"},
      {R"({"stack_min": 2.5})", "`stack_min`: invalid type: floating point `2.5`, expected u32"},
      {R"({"stack_min": 4294967296})", "`stack_min`: invalid value"},
      {R"({"stats_window": -1})", "`stats_window`: invalid value: integer `-1`, expected u64"},
      {R"({"swing_lookback": 10.0})", "`swing_lookback`: invalid type"},
      {R"({"imb_ratio": "3"})", "`imb_ratio`: invalid type: string \"3\", expected f64"},
      {R"({"div_mult": null})", "`div_mult`: invalid type: null"},
      {R"({"absorb_max_progress_rows": 9223372036854775808})", "`absorb_max_progress_rows`: invalid value"},
      {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]", "invalid length 17"},
      {"[1, true]", "`zero_floor`: invalid type: boolean `true`"},
      {R"("cfg")", "expected struct SignalConfig"},
      {"null", "invalid type: null, expected struct SignalConfig"},
      {"{", "parse error"},
  };
  for (const Case& c : cases) {
    auto cfg = parse_signal_config(c.text);
    ASSERT_FALSE(cfg) << c.text;
    EXPECT_NE(cfg.error().message.find(c.message_part), std::string::npos) << c.text << " -> " << cfg.error().message;
  }
}

// A null JSON value yields the defaults through optional_signal_config, but a string is refused.
// With MissingKeys::refuse the first absent field in field order is named: zero_floor here, since
// only imb_ratio is given.
TEST(SignalConfig, NullIsTheDefaultsWhereOptionalAndMissingKeysCanBeRefused) {
  EXPECT_EQ(*optional_signal_config(nlohmann::json()), SignalConfig{});
  EXPECT_FALSE(optional_signal_config(nlohmann::json("x")));
  auto missing = parse_signal_config(R"({"imb_ratio": 3})", MissingKeys::refuse);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "invalid signal configuration: missing field `zero_floor`");
  EXPECT_TRUE(parse_signal_config(kDefaultJson, MissingKeys::refuse));
}

TEST(CfgHash, StableAcrossKeyOrderAndChangedByEveryField) {
  // Pinned independently: CPython's SipHash-1-3 with PYTHONHASHSEED=0 over the text + b"\xff".
  EXPECT_EQ(cfg_hash(SignalConfig{}), 0x2e5218ce92e6dbb4ULL);
  EXPECT_EQ(cfg_hash(*parse_signal_config(R"({"div_mult": 2, "imb_ratio": 4})")),
            cfg_hash(*parse_signal_config(R"({"imb_ratio": 4, "div_mult": 2})")));

  // Seeding the set with the default hash makes a variant that collides with the defaults, or with
  // another field's variant, fail the insert.
  std::set<uint64_t> hashes = {cfg_hash(SignalConfig{})};
  for (int i = 0; i < 16; ++i) {
    // The defaults as an array with field i changed.
    nlohmann::json full = nlohmann::json::array();
    // ordered_json keeps kDefaultJson's key order, so position k in the array is field k; plain
    // json would sort the keys alphabetically.
    const nlohmann::ordered_json defaults = nlohmann::ordered_json::parse(kDefaultJson);
    int k = 0;
    for (const auto& [key, v] : defaults.items()) {
      // For example, field 0 (imb_ratio 3.0) becomes 3.25 and field 3 (stack_min 3) becomes 4.
      full.push_back(k == i ? (v.is_number_float() ? nlohmann::json(v.get<double>() + 0.25)
                                                   : nlohmann::json(v.get<int64_t>() + 1))
                            : nlohmann::json(v));
      ++k;
    }
    auto cfg = signal_config_from_json(full);
    ASSERT_TRUE(cfg) << full.dump();
    EXPECT_NE(*cfg, SignalConfig{});
    EXPECT_TRUE(hashes.insert(cfg_hash(*cfg)).second) << "field " << i;
    EXPECT_NE(to_text(*cfg), to_text(SignalConfig{}));
  }
}

TEST(SignalConfig, TextFormNamesEveryField) {
  EXPECT_EQ(to_text(SignalConfig{}),
            "SignalConfig { imb_ratio: 3.0, zero_floor: 1e-9, min_cell_mult: 0.5, stack_min: 3, absorb_mult: 4.0, "
            "absorb_band: 0.35, absorb_max_progress_rows: 2, absorb_reject_rows: 2, div_mult: 1.0, "
            "swing_lookback: 10, exhaust_frac: 0.15, ua_min_frac: 0.25, naked_poc_pct: 0.8, stats_window: 100, "
            "min_warmup: 10, fade_after_bars: 30 }");
}

// Both forms switch to an exponent at 1e16 in these cases. Only the debug form does so for small
// values: 0.00001 stays 0.00001 in JSON but prints as 1e-5 for debugging.
TEST(FloatText, ShortestFormsWithAPointOrAnExponent) {
  struct Case {
    double v;
    const char* json;
    const char* debug;
  } cases[] = {
      {3.0, "3.0", "3.0"},       {1e-9, "1e-9", "1e-9"},           {0.35, "0.35", "0.35"},
      {-2.5, "-2.5", "-2.5"},    {0.0, "0.0", "0.0"},              {0.0001, "0.0001", "0.0001"},
      {0.00001, "0.00001", "1e-5"}, {1e-6, "1e-6", "1e-6"},        {1.5e20, "1.5e20", "1.5e20"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},          {1e16, "1e16", "1e16"},
      {123.456, "123.456", "123.456"}, {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(float_json_text(c.v), c.json) << c.v;
    EXPECT_EQ(float_debug_text(c.v), c.debug) << c.v;
  }
}

}  // namespace
}  // namespace tw::aggregate
