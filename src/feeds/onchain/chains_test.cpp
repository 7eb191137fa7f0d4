/*
 * Tests of the chain table and endpoint builders, together with decode.h's parsers. range_cap is
 * checked at the edges of its digit and overflow limits, and hex_f64 and topic_addr on malformed
 * input. The endpoint tests pin where the keyed Alchemy and Helius slots land and how keys are
 * trimmed and percent-encoded.
 */
#include "feeds/onchain/chains.h"
#include "feeds/onchain/decode.h"

#include <gtest/gtest.h>

namespace tw::feeds::onchain {
namespace {

TEST(RangeCap, TheLimitAProviderNames) {
  // The long numbers bound the overflow check. UINT64_MAX (18446744073709551615) parses, one more
  // overflows, and 21 digits are refused outright. "500 wide block" fails because only blanks may
  // come between the number and "block".
  const std::pair<std::string, std::optional<uint64_t>> cases[] = {
      {"eth_getLogs is limited to up to a 10000 block range", 10000},
      {"ETH_GETLOGS IS LIMITED TO UP TO A 10000 BLOCK RANGE", 10000},
      {"query up to a 500 blocks", 500},
      {"up to a 500\t block", 500},
      {"up to a 0 block range", std::nullopt},
      {"up to a block range", std::nullopt},
      {"up to a 500 wide block range", std::nullopt},
      {"up to a 123456789012345678901 block range", std::nullopt},
      {"up to a 18446744073709551616 block range", std::nullopt},
      {"up to a 18446744073709551615 block range", UINT64_MAX},
      {"no limit named", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(range_cap(text), want) << text;
}

TEST(HexF64, OwnFoldWithOddCharactersAsZero) {
  const std::pair<const char*, double> cases[] = {
      {"0x10", 16}, {"0x0x10", 16}, {"", 0}, {"0x", 0}, {"1f", 31}, {"zz", 0}, {"1z", 16}, {"0xFF", 255},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(hex_f64(text), want) << text;
  // DOUBLE_EQ allows for any rounding in the floating-point fold of this 15-digit value.
  EXPECT_DOUBLE_EQ(hex_f64("0xde0b6b3a7640000"), 1e18);
}

TEST(TopicAddr, LastFortyCharactersLowerCased) {
  const std::pair<const char*, const char*> cases[] = {
      {"0x000000000000000000000000AbCdEf0123456789abcdef0123456789ABCDEF01",
       "0xabcdef0123456789abcdef0123456789abcdef01"},
      {"0x1234", "0x1234"},
      {"0x", "0x"},
      {"", "0x"},
  };
  for (const auto& [topic, want] : cases) EXPECT_EQ(topic_addr(topic), want) << topic;
}

TEST(Chains, TableAndNames) {
  std::vector<std::string> keys;
  for (const ChainDef& c : chain_table()) keys.emplace_back(c.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"eth", "bsc", "base", "arb", "op", "polygon", "avax", "hyper"}));
  EXPECT_EQ(chain_def("ETH"), nullptr);
  EXPECT_EQ(chain_def("sol"), nullptr);
  EXPECT_EQ(chain_def("arb")->max_blocks, 2400u);
  EXPECT_EQ(chain_name("sol"), "Solana");
  EXPECT_EQ(chain_name("bsc"), "BNB Chain");
  EXPECT_EQ(chain_name("x"), "?");
  // Even without a key, every chain lists at least two public endpoints.
  for (const ChainDef& c : chain_table()) EXPECT_GE(rpc_urls(c, "").size(), 2u) << c.key;
}

TEST(Chains, RpcName) {
  const std::pair<Endpoint, const char*> cases[] = {
      {{"http://127.0.0.1:9/v2/key", Provider::alchemy}, "Alchemy"},
      {{"http://127.0.0.1:9/?api-key=k", Provider::helius}, "Helius"},
      {{"https://arb1.arbitrum.io/rpc"}, "arb1.arbitrum.io"},
      {{"https://eth.drpc.org"}, "eth.drpc.org"},
      {{"node.example/path/x"}, "node.example"},
  };
  for (const auto& [endpoint, want] : cases) EXPECT_EQ(rpc_name(endpoint), want) << endpoint.url;
}

TEST(Chains, RpcUrlsPlaceTheKeyedSlot) {
  // The padded key containing '/' tests trimming and encoding together: "  k/1  " becomes "k%2F1".
  const auto eth = rpc_urls(*chain_def("eth"), "  k/1  ");
  ASSERT_EQ(eth.size(), 4u);
  EXPECT_EQ(eth[0], (Endpoint{"https://eth-mainnet.g.alchemy.com/v2/k%2F1", Provider::alchemy}));
  EXPECT_EQ(eth[1].provider, Provider::public_node);
  const auto bsc = rpc_urls(*chain_def("bsc"), "k");
  ASSERT_EQ(bsc.size(), 4u);
  // Index 1 shows a table path appended to its base. Index 3 is the keyed slot at the end of a
  // non-Ethereum list.
  EXPECT_EQ(bsc[1].url, "https://1rpc.io/bnb");
  EXPECT_EQ(bsc[3].provider, Provider::alchemy);
  // HyperEVM has no Alchemy network, and a blank key counts as none; both leave the public list
  // unchanged.
  EXPECT_EQ(rpc_urls(*chain_def("hyper"), "k"), public_urls(*chain_def("hyper")));
  EXPECT_EQ(rpc_urls(*chain_def("eth"), "   "), public_urls(*chain_def("eth")));
}

TEST(Chains, SolanaKeyedEndpoint) {
  OnchainCfg cfg;
  EXPECT_FALSE(sol_key_url(cfg));
  cfg.alchemy_key = "a";
  EXPECT_EQ(sol_key_url(cfg)->provider, Provider::alchemy);
  // A set Helius key wins over Alchemy. The padding is trimmed, and '&' is encoded so it cannot
  // end the query value.
  cfg.helius_key = " h&1 ";
  EXPECT_EQ(sol_key_url(cfg), (Endpoint{"https://mainnet.helius-rpc.com/?api-key=h%261", Provider::helius}));
}

}  // namespace
}  // namespace tw::feeds::onchain
