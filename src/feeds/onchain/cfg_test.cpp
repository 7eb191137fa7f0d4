/*
 * Tests of reading, writing and masking the on-chain settings: parse_cfg's defaults and refusals,
 * cfg_text's key order and round trip, how chain_on combines the old switches with `chains`, what
 * normalised_labels keeps, and the three ways the API keys are masked. The tests compare whole
 * structs through the defaulted operator==, so a field added later is covered by every equality
 * check.
 */
#include "feeds/onchain/cfg.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace tw::feeds::onchain {
namespace {

TEST(OnchainCfg, DefaultsFillInAndUnknownKeysAreIgnored) {
  // 5e4 reads through the floating-point path as 50'000. "extra" is an unknown key holding an
  // array, and it must still be skipped. The one-entry `chains` replaces the default empty map.
  auto read = parse_cfg(R"({"min_usd": 5e4, "extra": [1], "chains": {"sol": false}})");
  ASSERT_TRUE(read) << read.error().message;
  OnchainCfg want;
  want.min_usd = 50'000;
  want.chains = {{"sol", false}};
  EXPECT_EQ(*read, want);
  // White space around the object is not trailing text, so a padded empty object reads as all
  // defaults.
  EXPECT_EQ(parse_cfg(" {} \r\n\t").value(), OnchainCfg{});
}

TEST(OnchainCfg, WhatIsThereMustReadOrTheWholeTextIsRefused) {
  // Each text is paired with a fragment that its error message must contain. The fragments name
  // the offending key path, dotted inside `chains` and `labels`, so the wording of the message is
  // part of the contract.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"min_usd": "100"})", "`min_usd`: invalid type: string \"100\", expected f64"},
      {R"({"eth": null})", "`eth`: invalid type: null, expected a boolean"},
      {R"({"chains": {"bsc": null}})", "`chains.bsc`: invalid type: null"},
      {R"({"labels": {"0xabc": 5}})", "`labels.0xabc`: invalid type"},
      {R"({"labels": []})", "`labels`: invalid type"},
      {R"({"alchemy_key": 1})", "`alchemy_key`"},
      {R"({"bsc": true, "bsc": false})", "duplicate key `bsc`"},
      {R"({} x)", "parse error"},
      {R"([])", "expected struct OnchainCfg"},
  };
  for (const auto& [text, part] : cases) {
    auto read = parse_cfg(text);
    // ASSERT, so a case that unexpectedly reads stops before error() is called on a success.
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().message.find(part), std::string::npos) << text << " -> " << read.error().message;
  }
}

TEST(OnchainCfg, TheWriterGivesAllThirteenKeysInOrderAndReadsBack) {
  OnchainCfg cfg;
  cfg.labels = {{"0xab", "Mine"}};
  cfg.alchemy_key = "k";
  const std::string text = cfg_text(cfg);
  std::vector<std::string> keys;
  // ordered_json keeps keys in the order they were written, whereas plain nlohmann::json returns
  // object keys sorted. Only ordered_json can therefore check cfg_text's order.
  const nlohmann::ordered_json written = nlohmann::ordered_json::parse(text);
  for (const auto& [k, v] : written.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"eth", "bsc", "chains", "helius_key", "alchemy_key", "min_usd", "min_pct_mcap",
                                            "min_pct_vol", "big_usd", "small_usd", "small_pct_mcap", "show_internal",
                                            "labels"}));
  // A label and a key are set to non-default values, so the round trip covers the map and string
  // fields and not just the defaults.
  EXPECT_EQ(parse_cfg(text).value(), cfg);
}

TEST(OnchainCfg, ChainSwitches) {
  OnchainCfg cfg;
  cfg.chains = {{"eth", false}};
  // `eth` stays true, yet a false entry in `chains` still turns the chain off. Either source alone
  // can switch a chain off.
  EXPECT_FALSE(cfg.chain_on("eth")) << "the map turns Ethereum off although `eth` is on";
  // A chain missing from the map is on, including chains that have no old switch.
  EXPECT_TRUE(cfg.chain_on("hyper"));
  EXPECT_TRUE(cfg.chain_on("sol"));
  cfg.chains = {{"sol", false}};
  cfg.bsc = false;
  EXPECT_FALSE(cfg.chain_on("sol"));
  EXPECT_FALSE(cfg.chain_on("bsc"));
  EXPECT_TRUE(cfg.chain_on("eth"));
}

TEST(OnchainCfg, LabelsAreKeyedAsTheWatcherComparesThem) {
  // 44 letters and digits: the top of the 32..44 Solana range.
  const std::string sol44 = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
  // The padded EVM address and label are trimmed and lower-cased. The Solana address is kept as
  // written. The short 0x address is dropped, the hyphen breaks the letters-and-digits rule, and
  // the blank label drops its entry.
  const std::map<std::string, std::string> in = {
      {" 0xAbCdEf0123456789abcdef0123456789ABCDEF01 ", " Binance 14 "},
      {sol44, "Desk"},
      {"0x12345678", "too short"},
      {"7xKXtg2CW87d97TXJSDp-D5jBkheTqA83TZRuJosgAsU", "hyphen"},
      {"0x00000000000000000000000000000000000000aa", "   "},
  };
  const std::map<std::string, std::string> want = {
      {"0xabcdef0123456789abcdef0123456789abcdef01", "Binance 14"},
      {sol44, "Desk"},
  };
  EXPECT_EQ(normalised_labels(in), want);
}

TEST(OnchainCfg, KeysLeaveOnlyMasked) {
  OnchainCfg cfg;
  cfg.alchemy_key = "al/ch+emy";
  const nlohmann::json shown = cfg_json_masked(cfg);
  EXPECT_EQ(shown["alchemy_key"], std::string(kKeyMask));
  EXPECT_EQ(shown["helius_key"], "");
  // masked_text works on the stored text, the form kv_get shows, and must agree with
  // cfg_json_masked.
  const nlohmann::json stored = nlohmann::json::parse(masked_text(cfg_text(cfg)));
  EXPECT_EQ(stored["alchemy_key"], std::string(kKeyMask));
  EXPECT_EQ(stored["helius_key"], "");
  EXPECT_EQ(masked_text("not json"), "not json");
  // The key contains '/' and '+', so its encoded form "al%2Fch%2Bemy" differs from the typed one.
  // Both forms must be masked.
  EXPECT_EQ(mask_keys("GET https://x/v2/al%2Fch%2Bemy and al/ch+emy", cfg), "GET https://x/v2/******** and ********");
}

}  // namespace
}  // namespace tw::feeds::onchain
