/*
 * Tests reading the news settings: defaults for missing keys, exact error texts for wrong types
 * and nameless channels, and refusal of duplicate keys. It also checks the stored text's key order
 * and round trip, and the masking of the key in both the page view and stored text.
 */
#include "feeds/news/cfg.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace tw::feeds::news {
namespace {

using nlohmann::json;

TEST(NewsCfg, MissingKeysTakeTheirDefaults) {
  EXPECT_EQ(cfg_from_json(json::object()), NewsCfg{});
  const NewsCfg defaults;
  EXPECT_EQ(defaults.telegram, (std::vector<TgChannel>{{"binance_announcements", "news"}}));
  EXPECT_TRUE(defaults.bwe && defaults.tree && defaults.tree_key.empty());

  // An empty telegram array replaces the default channel instead of falling back to it, and the
  // unknown "extra" key is skipped.
  auto none = cfg_from_json(json{{"telegram", json::array()}, {"tree", false}, {"extra", 1}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->telegram.empty()) << "an empty list means no channel";
  EXPECT_FALSE(none->tree);
  EXPECT_TRUE(none->bwe);

  auto named = cfg_from_json(json{{"telegram", {{{"name", "x"}}, {{"name", "y"}, {"role", "listings"}}}}});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->telegram, (std::vector<TgChannel>{{"x", "news"}, {"y", "listings"}}));
}

TEST(NewsCfg, WrongTypesNamelessChannelsAndDuplicateKeysAreRefused) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each message names the field path, with telegram.name for a channel's name, then the found and
  // expected types.
  for (const Case& c : std::vector<Case>{
           {R"({"telegram":[{"role":"news"}]})", "invalid news settings: `telegram`: missing field `name`"},
           {R"({"telegram":[{"name":5}]})", "invalid news settings: `telegram.name`: invalid type: integer `5`, expected a string"},
           {R"({"bwe":"yes"})", "invalid news settings: `bwe`: invalid type: string \"yes\", expected a boolean"},
           {R"({"telegram":{}})", "invalid news settings: `telegram`: invalid type: map, expected a sequence"},
           {R"({"tree_key":null})", "invalid news settings: `tree_key`: invalid type: null, expected a string"},
           {R"([])", "invalid news settings: invalid type: sequence, expected struct NewsCfg"},
       }) {
    auto got = parse_cfg(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message, c.error);
  }
  // Checked only by substring, since the rest of the message comes from the JSON parser.
  auto twice = parse_cfg(R"({"bwe":true,"bwe":false})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().message.find("duplicate key `bwe`"), std::string::npos) << twice.error().message;
}

TEST(NewsCfg, StoredTextKeepsItsOrderAndTheKeyLeavesOnlyMasked) {
  NewsCfg cfg;
  cfg.tree_key = "SECRET-KEY";
  EXPECT_EQ(cfg_text(cfg),
            R"({"telegram":[{"name":"binance_announcements","role":"news"}],"bwe":true,"tree":true,"tree_key":"SECRET-KEY"})");
  EXPECT_EQ(parse_cfg(cfg_text(cfg)), cfg);
  EXPECT_EQ(cfg_json_masked(cfg)["tree_key"], "********");
  cfg.tree_key.clear();
  EXPECT_EQ(cfg_json_masked(cfg)["tree_key"], "") << "no key, nothing to mask";

  EXPECT_EQ(masked_text(R"({"telegram":[],"bwe":true,"tree":true,"tree_key":"SECRET-KEY"})"),
            R"({"telegram":[],"bwe":true,"tree":true,"tree_key":"********"})");
  // The masker does not refuse duplicates; a repeated key comes out once and masked. A non-string
  // value is masked too, only an empty string is kept, and text that is not JSON comes back
  // untouched.
  EXPECT_EQ(masked_text(R"({"tree_key":"A","tree_key":"B"})"), R"({"tree_key":"********"})");
  EXPECT_EQ(masked_text(R"({"tree_key":5})"), R"({"tree_key":"********"})");
  EXPECT_EQ(masked_text(R"({"tree_key":""})"), R"({"tree_key":""})");
  EXPECT_EQ(masked_text("not json"), "not json");
}

}  // namespace
}  // namespace tw::feeds::news
