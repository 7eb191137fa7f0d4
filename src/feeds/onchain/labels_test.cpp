/*
 * Tests of reading labels and of exchange-side lookups. The first tests check ex_name and
 * tier_of_name on sample labels, the order in which Onchain consults the user's labels and the
 * built-in lists, and the shipped list's counts and version. TierRig then connects an Onchain
 * state to two fake Ethereum nodes through base::set_endpoints. This lets the tests check, against
 * the fakes' call counts, how ex_side reads tiers from the chain, caches them under kTiersKey, and
 * renews them after a week.
 */
#include "feeds/onchain/builtin.h"
#include "feeds/onchain/labels.h"
#include "feeds/onchain/state.h"
#include "feeds/onchain/test_support.h"
#include "feeds/onchain/tiers.h"

#include "base/endpoints.h"
#include "fakes/rpc_node_fake.h"
#include "feeds/test_support.h"
#include "net/http_client.h"
#include "store/db.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tw::feeds::onchain {
namespace {

using fakes::RpcAnswer;
using fakes::RpcNodeFake;
using feeds::testing::TestHost;
using testing::evm;
using testing::Synthetic;

TEST(Labels, NamesAndStatedTiers) {
  struct Case {
    const char* label;
    const char* name;
    std::optional<std::string> tier;
  };
  // Each row gives a label, the name ex_name must return and the tier tier_of_name must return;
  // nullopt means the label states no tier. "Hotbit 3" shows that hot must be a whole word. The
  // "Exchange:" row shows the prefix being dropped and that "deposit wallet" is not a deposit
  // role.
  const Case cases[] = {
      {"Binance: Hot Wallet 6", "Binance", "hot"},
      {"Bitget: Deposit Address", "Bitget", "hot"},
      {"HTX: Deposit Funder 15", "HTX", "hot"},
      {"Coinbase: Deployer", "Coinbase", ""},
      {"OKX: Fee Wallet", "OKX", ""},
      {"Bybit: Cold Wallet 1", "Bybit", "cold"},
      {"Bybit cold 2", "Bybit", "cold"},
      {"Bitfinex: Cold Storage", "Bitfinex", "cold"},
      {"Huobi 1", "HTX", std::nullopt},
      {"OKEX", "OKX", std::nullopt},
      {"Mexc.com 3", "MEXC", std::nullopt},
      {"Gate.io", "Gate", std::nullopt},
      {"crypto.com EXCHANGE", "Crypto.com", std::nullopt},
      {"Binance Hot Wallet 10", "Binance", "hot"},
      {"XT.com : Hot Wallet", "XT.com", "hot"},
      {"CEX: Kraken #4", "Kraken", std::nullopt},
      {"Exchange: some Solana deposit wallet", "some Solana deposit", std::nullopt},
      {"42", "42", std::nullopt},
      {"Hotbit 3", "Hotbit", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ex_name(c.label), c.name) << c.label;
    EXPECT_EQ(tier_of_name(c.label), c.tier) << c.label;
  }
}

TEST(Labels, UserLabelsFirstAndTheEthListServesEveryEvmChain) {
  const Synthetic list;
  OnchainCfg cfg;
  cfg.labels = {{evm(10), "my cold storage"}, {evm(13), "friend"}, {list.sol_plain, "CEX: Desk"}};
  // Onchain is built from the settings and the text of a label list.
  Onchain state(cfg, list.text);
  EXPECT_EQ(state.label("base", evm(1)), "Binance: Hot Wallet 6");
  EXPECT_EQ(state.builtin_src("arb", evm(1))->first, "eth");
  // This address is in no eth list entry, so the search falls through to the other EVM lists.
  EXPECT_EQ(state.builtin_src("base", evm(20))->first, "avax") << "the other EVM lists after eth";
  EXPECT_FALSE(state.builtin_src("sol", evm(1)));
  // A non-0x address on an EVM chain is looked up only in that chain's own list.
  EXPECT_FALSE(state.builtin_src("eth", list.sol_hot)) << "a Solana address only in the sol list";
  EXPECT_EQ(state.builtin_src("sol", list.sol_hot)->second, "Binance: Hot Wallet");
  EXPECT_EQ(state.label("eth", evm(10)), "my cold storage");
  std::string shouted = evm(10);
  // Upper-casing only the 'e' characters gives a mixed-case address that must still match.
  for (char& c : shouted) c = c == 'e' ? 'E' : c;
  EXPECT_EQ(state.user_label(shouted), "my cold storage") << "looked up in lower case";
  EXPECT_TRUE(state.is_ex("eth", evm(10))) << "a tier word";
  // The address is also in the built-in list, but a user label with no exchange words and no tier
  // makes is_ex false.
  EXPECT_FALSE(state.is_ex("eth", evm(13))) << "a user label without exchange words, though listed";
  EXPECT_TRUE(state.is_ex("sol", list.sol_plain)) << "CEX:";
  EXPECT_TRUE(state.is_ex("bsc", evm(4)));
  EXPECT_FALSE(state.is_ex("eth", evm(99)));
}

TEST(BuiltinList, TheVersionFollowsTheBytes) {
  // Fixed outputs for "" and "a" pin the hash before it is used to check the version.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  char hex[17];
  // The version is a fixed prefix followed by the 64-bit hash of the list's bytes as 16
  // zero-padded lower-case hex digits, so any edit to the list changes it.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a64(builtin_list())));
  EXPECT_EQ(builtin_version(), std::string("tarnwick-labels-") + hex);
  // A value of the wrong type makes the whole list unreadable, and an unreadable list reads as
  // empty.
  EXPECT_TRUE(parse_wallet_list(R"({"eth":{"0x1":5}})").empty()) << "a list that cannot be read is empty";
}

TEST(BuiltinList, TheShippedListIsReadWithItsCountsAndKnownWallets) {
  const Onchain state({}, builtin_list());
  std::map<std::string, size_t> counts;
  for (const auto& [chain, list] : state.builtin) counts[chain] = list.size();
  // The counts pin the shipped list: "base" and "sol" are present but empty, so Base addresses
  // fall back to the eth list.
  const std::map<std::string, size_t> want = {{"arb", 4}, {"avax", 6}, {"base", 0}, {"bsc", 49},
                                              {"eth", 666}, {"op", 4}, {"polygon", 8}, {"sol", 0}};
  EXPECT_EQ(counts, want);
  EXPECT_EQ(state.label("eth", "0x28c6c06298d514db089934071355e5743bf21d60"), "Binance 14");
  EXPECT_TRUE(state.is_ex("eth", "0x28c6c06298d514db089934071355e5743bf21d60"));
  // Base has no list of its own: its 0x addresses are looked up in the Ethereum list.
  EXPECT_EQ(state.label("base", "0x28c6c06298d514db089934071355e5743bf21d60"), "Binance 14");
  EXPECT_EQ(state.label("bsc", "0x17b692ae403a8ff3a3b2ed7676cf194310dde9af"), "Binance: Hot Wallet 3");
  EXPECT_FALSE(state.is_ex("eth", evm(99)));
}

// Three Ethereum nodes: the first two fakes, the third refused; every other service refused.
struct TierRig {
  // A virtual clock, so the week of caching can be stepped through millisecond by millisecond.
  base::VirtualClock clk;
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>(clk);
  RpcNodeFake first;
  RpcNodeFake second;
  Synthetic list;
  std::shared_ptr<Onchain> state;
  RpcLink link{*net::CurlHttpClient::create(), &clk, {}};

  explicit TierRig(OnchainCfg cfg = {}) {
    // The "*" entry points every service not named here at a port that refuses connections. Only
    // Ethereum's first two nodes reach the fakes, and Arbitrum's first node shares the first fake.
    EXPECT_TRUE(base::set_endpoints(R"({"*":"127.0.0.1:1","onchain.eth.1":")" + first.base_url() +
                                    R"(","onchain.eth.2":")" + second.base_url() + R"(","onchain.arb.1":")" +
                                    first.base_url() + R"("})"));
    state = std::make_shared<Onchain>(std::move(cfg), list.text);
  }
  // Clears the overrides so they do not carry over into other tests.
  ~TierRig() { (void)base::set_endpoints(""); }

  std::optional<ExSide> side(const std::string& chain, const std::string& address) {
    // Runs the asynchronous ex_side to completion on the host's runtime.
    return host->runtime().block_on(ex_side(host, state, link, chain, address));
  }
  // Counts transaction-count calls on both fakes; eth_getCode calls are not included.
  size_t asked() const { return first.call_count("eth_getTransactionCount") + second.call_count("eth_getTransactionCount"); }
  // Reads the cache back from the key-value store; a missing entry reads as empty text.
  std::map<std::string, TierEntry> stored() { return parse_tiers(host->db().kv_get(kTiersKey).value_or("")); }
};

TEST(Tiers, StatedTiersAskNoNode) {
  TierRig r;
  // Tiers stated by a label need no node, as the zero call count at the end shows.
  EXPECT_EQ(r.side("eth", evm(1))->tier, "hot");
  EXPECT_EQ(r.side("eth", evm(3))->tier, "");
  EXPECT_EQ(r.side("sol", r.list.sol_plain)->tier, "") << "Solana: no lookup";
  EXPECT_EQ(r.side("sol", r.list.sol_plain)->name, "Coinbase");
  // An address in no list and without a user label is no exchange side at all.
  EXPECT_FALSE(r.side("eth", evm(99)));
  EXPECT_EQ(r.asked(), 0u);
}

TEST(Tiers, ReadFromTheChainAndKeptForAWeek) {
  TierRig r;
  // Counts are hex text: 0x7530 (30000) reads hot and 0x752f (29999) reads cold, so the hot/cold
  // boundary for a count lies between the two.
  r.first.set_tx_count(evm(7), "0x7530");
  r.first.set_tx_count(evm(4), "0x752f");
  r.first.set_tx_count(evm(12), "0x10");
  // Any code at the address makes it a contract, which gets the "" tier whatever its count.
  r.first.set_code(evm(12), "0x60");
  EXPECT_EQ(r.side("eth", evm(7))->tier, "hot");
  EXPECT_EQ(r.side("eth", evm(4))->tier, "cold");
  EXPECT_EQ(r.side("eth", evm(12))->tier, "") << "a contract";
  // eth_getCode is asked for each of the three addresses, not only for the one that has code.
  EXPECT_EQ(r.first.call_count("eth_getCode"), 3u);
  EXPECT_EQ(r.stored().size(), 3u);

  // Seen on Base, an address of the eth list is read on Ethereum and cached under "eth:".
  const size_t before = r.asked();
  EXPECT_EQ(r.side("base", evm(7))->tier, "hot");
  // The count is unchanged because the Base lookup is answered from the entry cached earlier on
  // Ethereum.
  EXPECT_EQ(r.asked(), before);
  EXPECT_TRUE(r.stored().contains("eth:" + evm(7)));

  // The fake's count now reads cold, so a fresh answer shows whether the cache was used.
  r.first.set_tx_count(evm(7), "0x1");
  // 604'799'999 ms is one millisecond short of 7 × 86'400'000 = 604'800'000, so the entry is still
  // inside its week.
  r.clk.advance(604'799'999);
  EXPECT_EQ(r.side("eth", evm(7))->tier, "hot") << "still fresh";
  EXPECT_EQ(r.asked(), before);
  // Exactly a week after it was stored, the entry counts as stale.
  r.clk.advance(1);
  EXPECT_EQ(r.side("eth", evm(7))->tier, "cold") << "a week old: asked again";
  // The refreshed entry carries the time of the new lookup.
  EXPECT_EQ(r.stored()["eth:" + evm(7)].ts, r.clk.now_ms());
}

TEST(Tiers, AUserLabelledAddressIsReadOnItsOwnChain) {
  OnchainCfg cfg;
  cfg.labels = {{evm(50), "CEX: Kraken 3"}};
  TierRig r(cfg);
  // 0x9c40 is 40000, which reads hot. The user label supplies the name and the count decides the
  // tier.
  r.first.set_tx_count(evm(50), "0x9c40");
  // Asked on Arbitrum, whose first node is the same fake, the address is read and cached under
  // "arb:", not "eth:".
  const auto side = r.side("arb", evm(50));
  EXPECT_EQ(side->name, "Kraken");
  EXPECT_EQ(side->tier, "hot");
  EXPECT_TRUE(r.stored().contains("arb:" + evm(50)));
}

TEST(Tiers, ACountThatIsNoTextIsNoAnswer) {
  TierRig r;
  // A number where hex text is expected counts as no answer, so the second node is asked, and it
  // fails too.
  r.first.set_tx_count(evm(7), 5);
  r.second.always("eth_getTransactionCount", RpcAnswer::fail("busy"));
  const auto failed = r.side("eth", evm(7));
  EXPECT_EQ(failed->name, "Coinbase");
  EXPECT_EQ(failed->tier, "");
  // The name still comes from the list; only the tier is missing, flagged by lookup_failed.
  EXPECT_TRUE(failed->lookup_failed);
  EXPECT_EQ(r.asked(), 2u) << "the next endpoint was tried";
  // A failed lookup is not cached, so the next call asks the nodes again.
  EXPECT_FALSE(r.host->db().kv_get(kTiersKey)) << "nothing cached";

  // Once a node answers, the same address reads hot and lookup_failed clears.
  r.second.always("eth_getTransactionCount", RpcAnswer::ok("0x7530"));
  const auto answered = r.side("eth", evm(7));
  EXPECT_EQ(answered->tier, "hot");
  EXPECT_FALSE(answered->lookup_failed);
}

TEST(Tiers, AnUnreadableCacheStartsEmptyAndIsRewritten) {
  TierRig r;
  (void)r.host->db().kv_set(kTiersKey, R"({"eth:0x1":["hot",-5]})");
  r.first.set_tx_count(evm(7), "0x1");
  EXPECT_EQ(r.side("eth", evm(7))->tier, "cold");
  // The unreadable entry is gone: the rewritten cache holds only the new lookup.
  EXPECT_EQ(r.stored().size(), 1u);
  EXPECT_TRUE(r.stored().contains("eth:" + evm(7)));
}

}  // namespace
}  // namespace tw::feeds::onchain
