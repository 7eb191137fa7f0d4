/*
 * Tests the Solana watcher's pure helpers (token account reading, per-owner changes, follow list
 * merging, the stored text forms) and then whole cycles against two fake RPC nodes. SolRig wires a
 * virtual clock, a test host, a public and a keyed node fake and one mapped mint into a
 * SolWatcher, and seeds one holder account. Most tests call sol_cycle directly through the rig,
 * script node answers between cycles, and then read the stored alert rows, emitted events, status
 * line and SolState. The last test spawns sol_watch itself and steps the virtual clock to show
 * that a settings save cuts the wait short.
 */
#include "feeds/onchain/sol_watch.h"

#include "base/endpoints.h"
#include "fakes/rpc_node_fake.h"
#include "feeds/market.h"
#include "feeds/onchain/test_support.h"
#include "feeds/test_support.h"
#include "net/http_client.h"
#include "store/db.h"

#include <gtest/gtest.h>

namespace tw::feeds::onchain {
namespace {

using fakes::RpcAnswer;
using fakes::RpcNodeFake;
using feeds::testing::eventually;
using feeds::testing::TestHost;
using nlohmann::json;

// Builds the jsonParsed value that getMultipleAccounts gives for a token account; the amount
// object is passed as given so the cases can vary its fields.
json token_account(const std::string& owner, json amount) {
  return {{"data", {{"parsed", {{"info", {{"owner", owner}, {"tokenAmount", std::move(amount)}}}}}}}};
}
// std::to_string prints six decimals (1000 gives "1000.000000"), and the watcher must read that as
// a number.
json balance(const std::string& owner, double ui) {
  return token_account(owner, {{"uiAmountString", std::to_string(ui)}});
}

TEST(SolTokenAccount, AmountFormsAndRefusals) {
  const std::string o = "Owner1";
  struct Case {
    json value;
    std::optional<double> amount;
  };
  // Traced: uiAmountString wins over uiAmount (12.5, not 99); an unreadable string falls back to
  // uiAmount (2.5); a string with trailing characters and no uiAmount is refused; a missing owner,
  // text data and null are refused too.
  const std::vector<Case> cases = {
      {token_account(o, {{"uiAmountString", "12.5"}, {"uiAmount", 99}}), 12.5},
      {token_account(o, {{"uiAmount", 3}}), 3.0},
      {token_account(o, {{"uiAmountString", "abc"}, {"uiAmount", 2.5}}), 2.5},
      {token_account(o, {{"uiAmountString", "1.5x"}}), std::nullopt},
      {token_account(o, json::object()), std::nullopt},
      {json{{"data", {{"parsed", {{"info", {{"tokenAmount", {{"uiAmount", 1}}}}}}}}}}, std::nullopt},  // no owner
      {json{{"data", "base64"}}, std::nullopt},
      {json(nullptr), std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = sol_token_account(c.value);
    // Only the amount is compared here; the owner is checked separately whenever a value came
    // back.
    EXPECT_EQ(got ? std::optional<double>(got->second) : std::nullopt, c.amount) << c.value.dump();
    if (got) {
      EXPECT_EQ(got->first, o);
    }
  }
}

// Builds a getTransaction result whose pre and post token balance lists hold (owner, mint, amount)
// rows.
json tx_balances(std::vector<std::tuple<std::string, std::string, double>> pre,
                 std::vector<std::tuple<std::string, std::string, double>> post) {
  auto list = [](const auto& rows) {
    json out = json::array();
    for (const auto& [owner, mint, ui] : rows)
      out.push_back({{"mint", mint}, {"owner", owner}, {"uiTokenAmount", {{"uiAmountString", std::to_string(ui)}}}});
    return out;
  };
  return {{"meta", {{"preTokenBalances", list(pre)}, {"postTokenBalances", list(post)}}}};
}

TEST(SolChanges, NetChangePerOwnerOfTheMintOnly) {
  // A goes 1000 to 400 (-600), B 0 to 400 (+400), and D has only a post row, so it counts from 0
  // (+200). C is unchanged and left out, and A's rows for X are another mint.
  const json tx = tx_balances({{"A", "M", 1000}, {"B", "M", 0}, {"C", "M", 5}, {"A", "X", 7}},
                              {{"A", "M", 400}, {"B", "M", 400}, {"C", "M", 5}, {"D", "M", 200}, {"A", "X", 1}});
  EXPECT_EQ(sol_changes(tx, "M"), (std::map<std::string, double>{{"A", -600}, {"B", 400}, {"D", 200}}))
      << "C did not change";
  // A balance list that is not an array, and a null transaction, both give no changes.
  EXPECT_TRUE(sol_changes(json{{"meta", {{"preTokenBalances", "odd"}}}}, "M").empty());
  EXPECT_TRUE(sol_changes(json(nullptr), "M").empty());
}

TEST(FollowAdd, ExtendPruneAndCap) {
  std::vector<Followed> list = {{"a", "w1", "M", 500}, {"b", "w2", "M", 100}};
  // "a" is already followed, so it keeps owner w1 and mint M and only takes the end 900. "b" ends
  // at 100, which equals now, so it is dropped; "c" is new.
  follow_add(list, {{"a", "other", "N", 900}, {"c", "w3", "M", 300}}, 100);
  EXPECT_EQ(list, (std::vector<Followed>{{"a", "w1", "M", 900}, {"c", "w3", "M", 300}}))
      << "a known account only takes the new end; an end at now is over";

  list.clear();
  std::vector<Followed> many;
  // The 301 entries end at 1010+i, except acct150, which ends at 1000 and so ends first; the cap
  // of 300 drops exactly that one.
  for (int i = 0; i < 301; ++i) many.push_back({"acct" + std::to_string(i), "w", "M", 1'000 + (i == 150 ? 0 : 10 + i)});
  follow_add(list, many, 0);
  ASSERT_EQ(list.size(), 300u);
  EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const Followed& f) { return f.acct == "acct150"; }))
      << "the one that ends first goes";
  // acct300 ends at 1310, the latest, so the kept list runs from the latest end down.
  EXPECT_EQ(list.front().acct, "acct300") << "latest first";
}

TEST(SolStored, RoundTripAndUnreadableTexts) {
  const HolderMap holders = {{"M", {1700, {{"acct1", "own1"}}}}, {"N", {1800, {}}}};
  // The holders map is written as mint -> [ms, [{acct, owner}]], in key order.
  EXPECT_EQ(holders_text(holders), R"({"M":[1700,[{"acct":"acct1","owner":"own1"}]],"N":[1800,[]]})");
  EXPECT_EQ(parse_holders(holders_text(holders)), holders);
  const std::vector<Followed> follow = {{"a", "w", "M", 5}};
  EXPECT_EQ(follow_text(follow), R"([{"acct":"a","owner":"w","mint":"M","until":5}])");
  EXPECT_EQ(parse_follow(follow_text(follow)), follow);
  // These are refused: an empty text, an array, a fractional time, a holder without an owner, and
  // a pair with a third element.
  for (const char* bad : {"", "[]", R"({"M":[1.5,[]]})", R"({"M":[1,[{"acct":"a"}]]})", R"({"M":[1,[],3]})"})
    EXPECT_TRUE(parse_holders(bad).empty()) << bad;
  for (const char* bad : {"{}", R"([{"acct":"a","owner":"w","mint":"M"}])", "nope"})
    EXPECT_TRUE(parse_follow(bad).empty()) << bad;
}

constexpr std::string_view kMint = "MintPepe111";

// The public Solana node and the keyed (Helius) node as fakes; one mint worth $1 a token, $1B cap.
struct SolRig {
  base::VirtualClock clk;
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>(clk);
  RpcNodeFake pub;
  RpcNodeFake keyed;
  std::shared_ptr<market::Market> market = std::make_shared<market::Market>(market::LiveRules{});
  std::shared_ptr<Onchain> state;
  SolWatcher w;
  SolState s;
  std::string holder_owner = testing::new_wallet();
  // Only the watch test spawns a task; `started` tells the destructor to stop it.
  net::ScopedTask task;
  bool started = false;

  explicit SolRig(bool key = true, std::string list = "{}") {
    // Every service goes to an unused local port, except "solana" and "helius", which point at the
    // two fakes.
    EXPECT_TRUE(base::set_endpoints(
        json{{"*", "127.0.0.1:1"}, {"solana", pub.base_url()}, {"helius", keyed.base_url()}}.dump()));
    OnchainCfg cfg;
    // Without helius_key the rig stands for a user with no key.
    if (key) cfg.helius_key = "hk";
    state = std::make_shared<Onchain>(cfg, list);
    // Following Token's field order, mcap is 1e9, vol 5e8, price 1 and decimals 6, so one token is
    // worth $1.
    state->set_tokens({{"sol", {{std::string(kMint), Token{"PEPEUSDT", 1, 1e9, 5e8, 1, 6}}}}});
    RpcLink link{*net::CurlHttpClient::create(), &clk, {}};
    // The pauses are zeroed so that a cycle runs through without the test advancing the virtual
    // clock.
    link.timings.chunk_pause_ms = 0;
    SolConfig config;
    config.holder_pause_ms = 0;
    w = SolWatcher{host, market, state, link, config};
    // A fresh holder list with one account, so cycles need no holder lookup and poll Acct1 at
    // once.
    s.holders[std::string(kMint)] = {clk.now_ms(), {{"Acct1", holder_owner}}};
  }
  ~SolRig() {
    w.host.reset();
    // The spawned task is stopped while the host still exists.
    if (started) feeds::testing::stop(task, host);
    (void)base::set_endpoints("");
  }
  SolNext cycle() { return host->runtime().block_on(sol_cycle(w, s)); }
  SourceStatus status() { return state->status()["sol"]; }
  std::vector<json> rows() {
    std::vector<json> out;
    // Reads up to 100 stored rows of the "onchain" feed.
    for (const std::string& r : host->db().get_feed("onchain", 0, 100)) out.push_back(json::parse(r));
    return out;
  }
  // The latest transaction of Acct1: its owner's change and the others'.
  void script_tx(std::vector<std::tuple<std::string, std::string, double>> pre,
                 std::vector<std::tuple<std::string, std::string, double>> post) {
    // Every signature query gets one signature whose block time is in seconds; the alert turns it
    // into ms.
    pub.always("getSignaturesForAddress", RpcAnswer::ok(json::array({{{"blockTime", 1'700'000'100}, {"signature", "Sig1"}}})));
    pub.always("getTransaction", RpcAnswer::ok(tx_balances(std::move(pre), std::move(post))));
  }
};

// Lower thresholds so a change of 600 tokens at $1 passes.
void small_thresholds(Onchain& state) {
  OnchainCfg cfg = state.cfg();
  // 600 tokens at $1 is $600, above 100; the market-cap share check is set to zero.
  cfg.min_usd = 100;
  cfg.min_pct_mcap = 0;
  state.set_cfg(cfg);
}

TEST(SolCycle, ABaselineThenAnOutflowToTheLargestGainer) {
  SolRig r;
  small_thresholds(*r.state);
  const std::string big = testing::new_wallet();
  const std::string small = testing::new_wallet();
  r.pub.set_account("Acct1", balance(r.holder_owner, 1000));
  // The first reading only records the balance.
  const SolNext next = r.cycle();
  EXPECT_TRUE(next.cut_by_save);
  // A normal cycle ends in the 30 s wait that a save can cut short.
  EXPECT_EQ(next.sleep_ms, 30'000);
  EXPECT_TRUE(r.rows().empty()) << "the first reading is a baseline";
  EXPECT_EQ(r.status(), (SourceStatus{true, "1 of 1 tokens · 1 holder wallets · 0 followed · balances every 30 s"}));

  r.cycle();
  EXPECT_TRUE(r.rows().empty()) << "1000 -> 1000";
  // An unchanged balance costs no signature lookup.
  EXPECT_EQ(r.pub.call_count("getSignaturesForAddress"), 0u);

  // The holder loses 600, big gains 400 and small gains 200; the counterparty is the largest
  // change in the other direction, so it is big.
  r.script_tx({{r.holder_owner, std::string(kMint), 1000}}, {{r.holder_owner, std::string(kMint), 400},
                                                             {big, std::string(kMint), 400},
                                                             {small, std::string(kMint), 200}});
  // The unlabelled receiver's accounts are looked up; an empty answer leaves nothing to follow.
  r.pub.always("getTokenAccountsByOwner", RpcAnswer::ok({{"value", json::array()}}));
  r.pub.set_account("Acct1", balance(r.holder_owner, 400));
  r.cycle();
  const auto rows = r.rows();
  ASSERT_EQ(rows.size(), 1u);
  const json& a = rows[0];
  EXPECT_EQ(a["id"], "sol:Sig1:Acct1");
  // A block time of 1'700'000'100 s becomes 1'700'000'100'000 ms.
  EXPECT_EQ(a["ts"], 1'700'000'100'000);
  // The amount comes from the balances, 1000 - 400, and usd is that amount times the $1 price.
  EXPECT_EQ(a["amount"], 600.0);
  EXPECT_EQ(a["usd"], 600.0);
  EXPECT_EQ(a["from"], r.holder_owner);
  EXPECT_EQ(a["to"], big);
  EXPECT_EQ(a["kind"], "wallet");
  EXPECT_EQ(a["tx"], "Sig1");
  EXPECT_EQ(a["chain"], "sol");
  EXPECT_EQ(r.pub.calls("getSignaturesForAddress")[0], json::array({"Acct1", {{"limit", 1}}}));
  EXPECT_EQ(r.pub.calls("getTransaction")[0][1]["maxSupportedTransactionVersion"], 1);
  const auto events = r.host->emitted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["kind"], "onchain");
  EXPECT_EQ(events[0].payload["ev"], a);
}

TEST(SolCycle, AnOffCurveReceiverIsAContractAndNotFollowed) {
  SolRig r;
  small_thresholds(*r.state);
  // A 32-byte key that the watcher treats as not being a wallet, which the "contract" kind below
  // shows.
  std::string pda = testing::base58(std::vector<unsigned char>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  r.pub.set_account("Acct1", balance(r.holder_owner, 1000));
  r.cycle();
  // With no pre rows, the post amounts are the changes themselves.
  r.script_tx({}, {{r.holder_owner, std::string(kMint), -600}, {pda, std::string(kMint), 600}});
  r.pub.set_account("Acct1", balance(r.holder_owner, 400));
  r.cycle();
  ASSERT_EQ(r.rows().size(), 1u);
  EXPECT_EQ(r.rows()[0]["kind"], "contract");
  EXPECT_EQ(r.rows()[0]["to"], pda);
  // A contract receiver gets no account lookup and is never followed.
  EXPECT_EQ(r.pub.call_count("getTokenAccountsByOwner"), 0u);
  EXPECT_TRUE(r.s.follow.empty());
}

TEST(SolCycle, AnUnlabelledWalletIsFollowedFromTheNextCycle) {
  SolRig r;
  small_thresholds(*r.state);
  const std::string receiver = testing::new_wallet();
  r.pub.set_account("Acct1", balance(r.holder_owner, 1000));
  r.cycle();
  r.script_tx({}, {{r.holder_owner, std::string(kMint), -600}, {receiver, std::string(kMint), 600}});
  // The receiver holds one token account of the mint, Recv1.
  r.pub.always("getTokenAccountsByOwner", RpcAnswer::ok({{"value", json::array({{{"pubkey", "Recv1"}}})}}));
  r.pub.set_account("Acct1", balance(r.holder_owner, 400));
  r.pub.set_account("Recv1", balance(receiver, 600));
  r.cycle();
  EXPECT_EQ(r.pub.calls("getTokenAccountsByOwner")[0],
            json::array({receiver, {{"mint", kMint}}, {{"encoding", "jsonParsed"}}}));
  ASSERT_EQ(r.s.follow.size(), 1u);
  // The follow ends at now + follow_ms (one day).
  EXPECT_EQ(r.s.follow[0], (Followed{"Recv1", receiver, std::string(kMint), r.clk.now_ms() + 86'400'000}));
  EXPECT_EQ(parse_follow(*r.host->db().kv_get(kSolFollowKey)), r.s.follow) << "stored";

  // The first read of Recv1 only sets its baseline, with no alert.
  r.cycle();  // the followed account's baseline
  EXPECT_EQ(r.status().note, "1 of 1 tokens · 1 holder wallets · 1 followed · balances every 30 s");
  // Followed accounts are read after the holders, in the same call.
  EXPECT_EQ(r.pub.calls("getMultipleAccounts").back()[0], json::array({"Acct1", "Recv1"}));
  r.script_tx({}, {{receiver, std::string(kMint), -600}, {testing::new_wallet(), std::string(kMint), 600}});
  r.pub.set_account("Recv1", balance(receiver, 0));
  r.cycle();
  ASSERT_EQ(r.rows().size(), 2u);
  // rows()[0] is the later alert, so the feed lists the newest first.
  EXPECT_EQ(r.rows()[0]["from"], receiver) << "the receiver's own move";
}

TEST(SolCycle, ALabelledReceiverIsNotFollowed) {
  const std::string exchange = testing::new_wallet();
  // The built-in list labels this address on the "sol" chain as an exchange wallet.
  SolRig r(true, json{{"sol", {{exchange, "Binance: Hot Wallet"}}}}.dump());
  small_thresholds(*r.state);
  r.pub.set_account("Acct1", balance(r.holder_owner, 1000));
  r.cycle();
  r.script_tx({}, {{r.holder_owner, std::string(kMint), -600}, {exchange, std::string(kMint), 600}});
  r.pub.set_account("Acct1", balance(r.holder_owner, 400));
  r.cycle();
  ASSERT_EQ(r.rows().size(), 1u);
  // A labelled exchange receiver makes the kind "deposit", carries its label, and is never
  // followed.
  EXPECT_EQ(r.rows()[0]["kind"], "deposit");
  EXPECT_EQ(r.rows()[0]["to_label"], "Binance: Hot Wallet");
  EXPECT_EQ(r.pub.call_count("getTokenAccountsByOwner"), 0u);
}

TEST(SolCycle, NoSignatureStillGivesAnAlertAtTheLookupTime) {
  SolRig r;
  small_thresholds(*r.state);
  // The baseline is 400; the later 1000 is an inflow of 600.
  r.pub.set_account("Acct1", balance(r.holder_owner, 400));
  r.cycle();
  r.pub.always("getSignaturesForAddress", RpcAnswer::fail("busy"));
  // The public node fails and the keyed one answers with no signatures, so there is no transaction
  // to read.
  r.keyed.always("getSignaturesForAddress", RpcAnswer::ok(json::array()));
  r.pub.set_account("Acct1", balance(r.holder_owner, 1000));
  r.cycle();
  ASSERT_EQ(r.rows().size(), 1u);
  const json a = r.rows()[0];
  // The signature part of the id is empty, between "sol:" and the account.
  EXPECT_EQ(a["id"], "sol:" + std::string(":Acct1"));
  // With no block time, ts falls back to the time of the lookup.
  EXPECT_EQ(a["ts"], r.clk.now_ms());
  EXPECT_EQ(a["from"], "");
  EXPECT_EQ(a["to"], r.holder_owner) << "an inflow";
  EXPECT_EQ(a["tx"], "");
  EXPECT_EQ(r.keyed.call_count("getSignaturesForAddress"), 1u) << "the keyed endpoint after the public one";
}

TEST(SolCycle, AFailedBalanceReadKeepsTheBalances) {
  SolRig r;
  r.pub.set_account("Acct1", balance(r.holder_owner, 1000));
  r.cycle();
  r.pub.always("getMultipleAccounts", RpcAnswer::fail("busy"));
  // The fallback answers with an empty list for one requested account; the length mismatch counts
  // as a failure.
  r.keyed.always("getMultipleAccounts", RpcAnswer::ok({{"value", json::array()}}));  // a list of another length
  const SolNext next = r.cycle();
  EXPECT_TRUE(next.cut_by_save);
  EXPECT_EQ(r.status(), (SourceStatus{false, "balance read failed, retrying"}));
  // A failed read leaves the last balances as they were, so the next good read is compared with
  // 1000.
  EXPECT_EQ(r.s.balances.at("Acct1"), 1000);
}

TEST(SolCycle, HolderLookupsFourPerCycleThenTheRest) {
  SolRig r;
  r.s.holders.clear();
  TokenMap tokens;
  // Five mapped mints and no holder lists, so every one is due for a lookup.
  for (int i = 1; i <= 5; ++i) tokens["sol"]["Mint" + std::to_string(i)] = Token{"PEPEUSDT", 1, 1e9, 5e8, 1, 6};
  r.state->set_tokens(tokens);
  r.keyed.on("getTokenLargestAccounts", [](const json& params) {
    if (params[0] == "Mint1") return RpcAnswer::ok({{"value", json::array({{{"address", "H1"}}, {{"address", "H2"}}})}});
    return RpcAnswer::ok({{"value", json::array()}});
  });
  const std::string wallet = r.holder_owner;
  std::vector<unsigned char> off(32, 0);
  off[0] = 2;
  r.keyed.set_account("H1", balance(wallet, 5));
  // H2's owner is a key that is not on the curve, so its account is dropped.
  r.keyed.set_account("H2", balance(testing::base58(off), 5));
  r.cycle();
  // lookups_per_cycle caps the first cycle at 4 of the 5 mints.
  EXPECT_EQ(r.keyed.call_count("getTokenLargestAccounts"), 4u);
  EXPECT_EQ(r.s.holders["Mint1"].second, (std::vector<Holder>{{"H1", wallet}})) << "a program's account dropped";
  EXPECT_EQ(r.keyed.calls("getMultipleAccounts")[0][0], json::array({"H1", "H2"})) << "owners: keyed endpoint first";
  // Only Mint1 has a holder, so it is "1 of 5".
  EXPECT_EQ(r.status().note, "1 of 5 tokens · 1 holder wallets · 0 followed · balances every 30 s");
  // All four looked-up mints are stored, even those with empty lists.
  EXPECT_EQ(parse_holders(*r.host->db().kv_get(kSolHoldersKey)).size(), 4u);
  r.cycle();
  EXPECT_EQ(r.keyed.call_count("getTokenLargestAccounts"), 5u);
  EXPECT_EQ(r.keyed.calls("getTokenLargestAccounts").back()[0], "Mint5");
  r.cycle();
  // Every list is younger than holder_max_age_ms (43'200'000 ms, 12 h).
  EXPECT_EQ(r.keyed.call_count("getTokenLargestAccounts"), 5u) << "none due for 12 hours";
  // One ms past the maximum age makes every list due again.
  r.clk.advance(43'200'001);
  r.keyed.always("getTokenLargestAccounts", RpcAnswer::fail("rate limited for key hk"));
  r.pub.always("getMultipleAccounts", RpcAnswer::fail("down"));
  r.keyed.always("getMultipleAccounts", RpcAnswer::fail("down"));
  r.cycle();
  // The first failing lookup stops the refresh, so only one call is added.
  EXPECT_EQ(r.keyed.call_count("getTokenLargestAccounts"), 6u) << "the first failure ends the refresh";
  // A failed lookup keeps the old time, so the mint stays due.
  EXPECT_LT(r.s.holders["Mint1"].first, r.clk.now_ms() - 43'200'000) << "still due";
  EXPECT_EQ(r.status().note, "balance read failed, retrying");
}

TEST(SolCycle, WithoutAKey) {
  SolRig r(false);
  const HolderMap stored = r.s.holders;
  // With no key and no stored lists, the status asks for a key and the cycle ends in a plain 30 s
  // sleep.
  r.s.holders.clear();
  SolNext next = r.cycle();
  EXPECT_EQ(r.status(), (SourceStatus{false, "needs a free Alchemy or Helius key (the public Solana server refuses the holder lookup)"}));
  EXPECT_EQ(next.sleep_ms, 30'000);
  EXPECT_FALSE(next.cut_by_save);
  // Stored lists are still polled without a key, and the note says they are from before.
  r.s.holders = stored;
  r.pub.set_account("Acct1", balance(r.holder_owner, 1));
  r.cycle();
  EXPECT_EQ(r.status().note,
            "1 of 1 tokens · 1 holder wallets · 0 followed · balances every 30 s · holder lists from before (no key now)");
  EXPECT_EQ(r.keyed.server().requests().size(), 0u);
}

TEST(SolCycle, SwitchedOffForgetsTheBalances) {
  SolRig r;
  r.pub.set_account("Acct1", balance(r.holder_owner, 1000));
  r.cycle();
  OnchainCfg cfg = r.state->cfg();
  // With the chain switched off, the cycle waits off_wait_ms (10 s), the status reads "off" and
  // the balances are cleared, so the next reading is a new baseline.
  cfg.chains["sol"] = false;
  r.state->set_cfg(cfg);
  EXPECT_EQ(r.cycle().sleep_ms, 10'000);
  EXPECT_EQ(r.status(), (SourceStatus{false, "off"}));
  EXPECT_TRUE(r.s.balances.empty());
}

TEST(SolWatch, ASaveCutsTheWaitAndStoredListsAreRead) {
  SolRig r;
  // A fresh stored list is read by the task at its start, so no lookup is made.
  r.host->db().kv_set(kSolHoldersKey, holders_text(r.s.holders)).value();
  r.pub.set_account("Acct1", balance(r.holder_owner, 1000));
  r.task = r.host->runtime().spawn(sol_watch(r.w));
  r.started = true;
  // Waits until the first cycle is done and the task is sleeping on the clock.
  ASSERT_TRUE(eventually([&] { return r.status().ok && r.clk.pending() >= 1; }));
  EXPECT_EQ(r.pub.call_count("getMultipleAccounts"), 1u);
  EXPECT_EQ(r.keyed.call_count("getTokenLargestAccounts"), 0u) << "the stored list is fresh";
  // 4 × 500 ms is 2 s, far short of 30 s, so there is no second read.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(eventually([&] { return r.clk.pending() >= 1; }));
    r.clk.advance(500);
  }
  EXPECT_EQ(r.pub.call_count("getMultipleAccounts"), 1u);
  // Saving even the same settings raises the generation, and the next 500 ms step sees it and ends
  // the wait.
  r.state->set_cfg(r.state->cfg());
  ASSERT_TRUE(eventually([&] { return r.clk.pending() >= 1; }));
  r.clk.advance(500);
  ASSERT_TRUE(eventually([&] { return r.pub.call_count("getMultipleAccounts") == 2; }));
}

}  // namespace
}  // namespace tw::feeds::onchain
