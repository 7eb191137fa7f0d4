#include "feeds/onchain/watch.h"

#include "feeds/onchain/alert.h"

#include "base/endpoints.h"
#include "fakes/fake_server.h"
#include "fakes/rpc_node_fake.h"
#include "feeds/market.h"
#include "feeds/test_support.h"
#include "net/http_client.h"
#include "store/db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace tw::feeds::onchain {
namespace {

using fakes::RpcAnswer;
using fakes::RpcNodeFake;
using feeds::testing::eventually;
using feeds::testing::TestHost;
using nlohmann::json;

// Each case is traced through poll_span and far_ahead. No next block means a first poll, so it
// reads the last three blocks. A next block up to the span above the head gives nothing. A next
// block more than the span above or below the head starts again at the last three blocks.
TEST(PlanRange, FirstPollsGapsAndCaps) {
  using Chunks = std::vector<Chunk>;
  EXPECT_EQ(plan_range(std::nullopt, 1000, 50, std::nullopt), (Chunks{{998, 1000}}));
  EXPECT_EQ(plan_range(1001, 1001, 50, std::nullopt), (Chunks{{1001, 1001}}));
  EXPECT_EQ(plan_range(1001, 1000, 50, std::nullopt), std::nullopt) << "a node behind the last one";
  // 1060 - 1001 = 59 exceeds the chain span of 50, so the poll reads only 1058..1060. At 1051 the
  // gap is 50, which is not more than 50, so the poll reads the whole range.
  EXPECT_EQ(plan_range(1001, 1060, 50, std::nullopt), (Chunks{{1058, 1060}})) << "a gap of 59 > 50";
  EXPECT_EQ(plan_range(1001, 1051, 50, std::nullopt), (Chunks{{1001, 1051}}));
  // A learnt cap of 10 cuts the range into chunks of at most ten blocks, oldest first. The last
  // chunk is cut short at the head.
  EXPECT_EQ(plan_range(1001, 1025, 300, 10), (Chunks{{1001, 1010}, {1011, 1020}, {1021, 1025}}));
  // The span here is min(300, 12 x 10) = 120, and 1130 - 1001 = 129 exceeds it.
  EXPECT_EQ(plan_range(1001, 1130, 300, 10), (Chunks{{1128, 1130}})) << "the span is 12 x the cap";
  // The three-block window stops at block 0.
  EXPECT_EQ(plan_range(std::nullopt, 1, 50, std::nullopt), (Chunks{{0, 1}}));
  EXPECT_EQ(plan_range(1050, 1000, 50, std::nullopt), std::nullopt) << "50 above: still within the span";
  EXPECT_EQ(plan_range(1051, 1000, 50, std::nullopt), (Chunks{{998, 1000}})) << "far above the head: start again";
  // With the cap of 10 the span is 120, and 999,000 blocks above the head is far beyond it.
  EXPECT_EQ(plan_range(1'000'000, 1000, 300, 10), (Chunks{{998, 1000}}));
}

// Reads a hex quantity such as "0x3e8" as 1000 by dropping the prefix and parsing in base 16.
uint64_t block_of(const json& v) { return static_cast<uint64_t>(std::stoull(v.get<std::string>().substr(2), nullptr, 16)); }

struct Rig {
  net::Runtime rt;
  base::VirtualClock clk;
  RpcLink link{*net::CurlHttpClient::create(), &clk, {}};
  RpcNodeFake node;
};

// The node refuses any range over five blocks. 1..40 is halved to 1..20 and then to 1..10, whose
// halves 1..5 and 6..10 pass. In all seven refusals occur, under the eleven allowed. Each passing
// chunk answers one log carrying its fromBlock.
TEST(Logs, ARefusedChunkIsHalvedUntilItPasses) {
  Rig r;
  std::vector<std::pair<uint64_t, uint64_t>> asked;
  r.node.on("eth_getLogs", [&](const json& params) {
    const uint64_t from = block_of(params[0]["fromBlock"]);
    const uint64_t to = block_of(params[0]["toBlock"]);
    asked.emplace_back(from, to);
    if (to - from + 1 > 5) return RpcAnswer::fail("query returned more than 10000 results");
    return RpcAnswer::ok(json::array({{{"blockNumber", params[0]["fromBlock"]}}}));
  });
  auto got = r.rt.block_on(logs(r.link, r.node.base_url(), {"0xa"}, {{1, 40}}, 500, 11));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->size(), 8u) << "eight chunks of five";
  EXPECT_EQ(asked[1], (std::pair<uint64_t, uint64_t>{1, 20}));
  EXPECT_EQ(asked[2], (std::pair<uint64_t, uint64_t>{1, 10}));
  EXPECT_EQ(block_of((*got)[0]["blockNumber"]), 1u) << "oldest first";
  // The eighth chunk is 36..40.
  EXPECT_EQ(block_of((*got)[7]["blockNumber"]), 36u);

  // A one-block chunk cannot be halved, so the node's own message is returned.
  r.node.on("eth_getLogs", [](const json&) { return RpcAnswer::fail("boom"); });
  EXPECT_EQ(r.rt.block_on(logs(r.link, r.node.base_url(), {"0xa"}, {{7, 7}}, 500, 11)).error().message, "boom");
  const size_t before = r.node.call_count("eth_getLogs");
  // After an address-limit message there is one request, then the call fails without halving.
  r.node.on("eth_getLogs", [](const json&) { return RpcAnswer::fail("a maximum of 10 addresses"); });
  EXPECT_FALSE(r.rt.block_on(logs(r.link, r.node.base_url(), {"0xa"}, {{1, 40}}, 500, 11)));
  EXPECT_EQ(r.node.call_count("eth_getLogs"), before + 1) << "an address limit is not halved";
}

// 1203 addresses split into batches of 500, 500 and 203. Each request filters on the Transfer
// topic alone.
TEST(Logs, AddressesGoInBatches) {
  Rig r;
  std::vector<size_t> sizes;
  r.node.on("eth_getLogs", [&](const json& params) {
    sizes.push_back(params[0]["address"].size());
    EXPECT_EQ(params[0]["topics"], json::array({std::string(kTransferTopic)}));
    return RpcAnswer::ok(json::array());
  });
  std::vector<std::string> addresses(1'203, "0xa");
  ASSERT_TRUE(r.rt.block_on(logs(r.link, r.node.base_url(), addresses, {{1, 3}}, 500, 11)));
  EXPECT_EQ(sizes, (std::vector<size_t>{500, 500, 203}));
}

// word left-pads an address to the 32-byte topic word the indexed from and to fields carry.
const std::string kToken = "0x6982508145454ce325ddbe47a25d4ec3d2311933";
const std::string kFrom = "0x1111111111111111111111111111111111111111";
const std::string kTo = "0x2222222222222222222222222222222222222222";
std::string word(const std::string& address) { return "0x000000000000000000000000" + address.substr(2); }

// Builds one log as eth_getLogs answers it. The amount is written in six-decimal units, so
// 3,000,000 tokens become 3e12 in hex. The log's address is mixed case while the token table key
// is lower case, and the tests still expect a match.
json transfer(const std::string& tx, const std::string& from, const std::string& to, double tokens,
              const std::string& index = "0x5") {
  char data[80];
  std::snprintf(data, sizeof data, "0x%llx", static_cast<unsigned long long>(tokens * 1e6));  // 6 decimals
  return {{"address", "0x6982508145454Ce325dDbE47a25d4ec3d2311933"},
          {"blockNumber", "0x3e8"},
          {"blockTimestamp", "0x6553f100"},
          {"data", data},
          {"logIndex", index},
          {"removed", false},
          {"topics", {std::string(kTransferTopic), word(from), word(to)}},
          {"transactionHash", tx}};
}

// One Ethereum node; every other service refused. A token worth $1 of 6 decimals, $1B market cap.
struct HandleRig {
  base::VirtualClock clk;
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>(clk);
  RpcNodeFake node;
  std::shared_ptr<market::Market> market = std::make_shared<market::Market>(market::LiveRules{});
  std::shared_ptr<Onchain> state = std::make_shared<Onchain>(OnchainCfg{}, "{}");
  Watcher w;

  explicit HandleRig(double price = 1) {
    // Only the first Ethereum endpoint reaches the fake node.
    EXPECT_TRUE(base::set_endpoints(json{{"*", "127.0.0.1:1"}, {"onchain.eth.1", node.base_url()}}.dump()));
    // The price argument lets a rig have a token without a price (0).
    state->set_tokens({{"eth", {{kToken, Token{"PEPEUSDT", 1, 1e9, 5e8, price, 6}}}}});
    w = Watcher{host, market, state, RpcLink{*net::CurlHttpClient::create(), &clk, {}}, {}};
  }
  // Clears the endpoints so later tests don't inherit them.
  ~HandleRig() { (void)base::set_endpoints(""); }
  size_t run(std::vector<json> polled) {
    // Calls the document overload of handle, which takes the logs exactly as built by transfer.
    return host->runtime().block_on(handle(w, *chain_def("eth"), node.base_url(), std::move(polled)));
  }
  std::vector<std::string> rows() { return host->db().get_feed("onchain", 0, 100); }
};

// A transfer of 3,000,000 tokens at $1 raises one alert. The stored row must equal the fixture.
// The one pushed "feed" event must carry that row as ev.
TEST(Handle, OneTransferGivesOneRowAndOneEvent) {
  HandleRig r;
  EXPECT_EQ(r.run({transfer("0xabc", kFrom, kTo, 3'000'000)}), 1u);
  const auto rows = r.rows();
  ASSERT_EQ(rows.size(), 1u);
  std::ifstream in(std::string(TW_ONCHAIN_FIXTURES) + "/alert_row.json");
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(json::parse(rows[0]), json::parse(want.str()));
  const auto events = r.host->emitted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "feed");
  EXPECT_EQ(events[0].payload["kind"], "onchain");
  EXPECT_EQ(events[0].payload["ev"], json::parse(rows[0]));
}

TEST(Handle, ALogReadAgainIsNotStoredTwice) {
  HandleRig r;
  EXPECT_EQ(r.run({transfer("0xabc", kFrom, kTo, 3'000'000)}), 1u);
  // The first run stored 0xabc's id in the watcher's RecentIds, so only 0xabd counts and there are
  // two rows in total.
  EXPECT_EQ(r.run({transfer("0xabc", kFrom, kTo, 3'000'000), transfer("0xabd", kFrom, kTo, 3'000'000)}), 1u);
  EXPECT_EQ(r.rows().size(), 2u);
}

TEST(Handle, OneLegPerTransactionAndToken) {
  HandleRig r;
  json removed = transfer("0x3", kFrom, kTo, 9'000'000);
  removed["removed"] = true;
  json two_topics = transfer("0x4", kFrom, kTo, 9'000'000);
  two_topics["topics"].erase(2);
  // Transaction 0x1 has two legs of the same token. The log marked removed and the log lacking its
  // receiver topic raise nothing.
  EXPECT_EQ(r.run({transfer("0x1", kFrom, kTo, 10'000'000, "0x1"),
                   transfer("0x1", std::string(kZeroAddress), kTo, 6'000'000, "0x2"), removed, two_topics}),
            1u);
  const json row = json::parse(r.rows().at(0));
  EXPECT_EQ(row["kind"], "mint") << "a mint leg of 60 beats an ordinary 100";
  // The id joins the chain, the transaction hash and the kept leg's log index 0x2.
  EXPECT_EQ(row["id"], "eth:0x1:0x2");
}

// With no price the transfer stops before any code or other lookup reaches the node.
TEST(Handle, NoPriceIsDroppedBeforeAnyNodeCall) {
  HandleRig r(0);
  EXPECT_EQ(r.run({transfer("0x1", kFrom, kTo, 9'000'000)}), 0u);
  EXPECT_EQ(r.node.server().requests().size(), 0u);
}

TEST(Handle, AReceiverWithCodeMakesAContract) {
  HandleRig r;
  // Bytecode at the receiver turns the alert's kind into contract.
  r.node.set_code(kTo, "0x6080");
  r.run({transfer("0x1", kFrom, kTo, 6'000'000)});
  EXPECT_EQ(json::parse(r.rows().at(0))["kind"], "contract");
}

// The loop of one chain on the virtual clock: Ethereum's three endpoints, the first two fakes.
struct LoopRig : HandleRig {
  RpcNodeFake second;
  net::ScopedTask task;
  LoopRig() {
    EXPECT_TRUE(base::set_endpoints(
        json{{"*", "127.0.0.1:1"}, {"onchain.eth.1", node.base_url()}, {"onchain.eth.2", second.base_url()}}.dump()));
    node.set_head(1000);
    second.set_head(1000);
    second.always("eth_getLogs", RpcAnswer::ok(json::array()));
  }
  // Stops the task while the host it uses is still alive.
  ~LoopRig() { feeds::testing::stop(task, host); }
  void start() { task = host->runtime().spawn(watch(w, *chain_def("eth"))); }
  // Moves time on in the wait's half-second steps, each once the task sleeps again.
  void pass(int64_t ms) {
    // Each step first waits for the task to sleep on the clock, then moves 500 ms, the wait's
    // step, so no tick is lost while a poll runs.
    for (int64_t done = 0; done < ms; done += 500) {
      ASSERT_TRUE(eventually([&] { return clk.pending() >= 1; }));
      clk.advance(500);
    }
    // Makes sure the task is asleep again before the caller checks anything.
    ASSERT_TRUE(eventually([&] { return clk.pending() >= 1; }));
  }
  SourceStatus status() { return state->status()["eth"]; }
  // Status notes name an endpoint by host and port.
  std::string node_name() { return "127.0.0.1:" + std::to_string(node.server().port()); }
};

TEST(Watch, ALearntCapReadsTheRangeAgainAtOnce) {
  LoopRig r;
  std::atomic<int> calls{0};
  std::vector<std::string> froms;
  r.node.on("eth_getLogs", [&](const json& params) {
    froms.push_back(params[0]["fromBlock"].get<std::string>() + ".." + params[0]["toBlock"].get<std::string>());
    // The first three requests are refused with a ten-block limit message.
    return ++calls <= 3 ? RpcAnswer::fail("eth_getLogs is limited to up to a 10 block range") : RpcAnswer::ok(json::array());
  });
  r.start();
  ASSERT_TRUE(eventually([&] { return r.status().ok; }));
  // 0x3e6..0x3e8 is 998..1000. The third refusal hits a single block, so the cap of 10 is learnt.
  // The poll then runs again at once, and three blocks fit the cap.
  EXPECT_EQ(froms, (std::vector<std::string>{"0x3e6..0x3e8", "0x3e6..0x3e7", "0x3e6..0x3e6", "0x3e6..0x3e8"}))
      << "halved down to one block, then the cap learnt and the range read again";
  EXPECT_EQ(r.status().note, "block 1000 · 1 tokens · " + r.node_name() + " · 0 transfers in the last poll");
  // One head read for the first try and one for the re-run.
  EXPECT_EQ(r.node.call_count("eth_blockNumber"), 2u);
}

TEST(Watch, ANodeThatAlternatesLimitsDoesNotSpin) {
  LoopRig r;
  std::atomic<int> calls{0};
  r.node.on("eth_getLogs", [&](const json&) {
    // The node names a 20-block cap and a 10-block cap in turn, so a learnt cap never settles.
    return ++calls % 2 ? RpcAnswer::fail("up to a 20 block range") : RpcAnswer::fail("up to a 10 block range");
  });
  r.start();
  ASSERT_TRUE(eventually([&] { return !r.status().note.empty() && r.clk.pending() >= 1; }));
  EXPECT_FALSE(r.status().ok);
  EXPECT_TRUE(r.status().note.starts_with(r.node_name() + ": up to a ")) << r.status().note;
  const int settled = calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Sleeping 200 ms of real time with no virtual time moving must bring no calls.
  EXPECT_EQ(calls.load(), settled) << "waiting, not polling";
  EXPECT_EQ(r.node.call_count("eth_blockNumber"), 2u) << "one re-run for the learnt cap";
}

TEST(Watch, TenAddressEndpointsWaitTwiceAsLongAndASaveCutsTheWait) {
  LoopRig r;
  TokenMap tokens;
  for (int i = 0; i < 25; ++i) {
    char a[43];
    // A 40-digit zero-padded number after "0x" gives a 42-character address, so the buffer needs
    // 43 bytes with the terminator.
    std::snprintf(a, sizeof a, "0x%040d", i + 1);
    tokens["eth"][a] = Token{"PEPEUSDT", 1, 1e9, 5e8, 1, 6};
  }
  r.state->set_tokens(tokens);
  std::vector<size_t> batches;
  r.node.on("eth_getLogs", [&](const json& params) {
    batches.push_back(params[0]["address"].size());
    if (params[0]["address"].size() > 10) return RpcAnswer::fail("query exceeds a maximum of 10 addresses");
    return RpcAnswer::ok(json::array());
  });
  r.start();
  ASSERT_TRUE(eventually([&] { return r.status().ok; }));
  // The first request with 25 addresses is refused. The endpoint is then known to take ten, and
  // the same poll asks again in batches of 10, 10 and 5.
  EXPECT_EQ(batches, (std::vector<size_t>{25, 10, 10, 5}));
  r.node.set_head(1100);
  r.pass(15'000);
  EXPECT_EQ(r.node.call_count("eth_blockNumber"), 2u) << "still waiting after 15 s";
  // Setting the same config counts as a save and cuts the wait short.
  r.state->set_cfg(r.state->cfg());
  r.pass(500);
  ASSERT_TRUE(eventually([&] { return r.status().note.starts_with("block 1100"); }));
  // 0x44a is 1098: after the save the poll reads the last three blocks below 1100 again.
  EXPECT_EQ(r.node.calls("eth_getLogs").back()[0]["fromBlock"], "0x44a") << "back at the head: the last three blocks";
}

TEST(Watch, OneAnswerFarAheadOfTheHeadDoesNotStallTheChain) {
  LoopRig r;
  r.node.always("eth_getLogs", RpcAnswer::ok(json::array()));
  // The head read is taken as true, so the next poll would start at 5,000,001.
  r.node.set_head(5'000'000);  // one answer far ahead of the chain
  r.start();
  ASSERT_TRUE(eventually([&] { return r.status().note.starts_with("block 5000000"); }));
  r.node.set_head(1000);  // the true head
  r.pass(15'000);
  ASSERT_TRUE(eventually([&] { return r.status().note.starts_with("block 1000 "); })) << r.status().note;
  EXPECT_TRUE(r.status().ok);
  // 5,000,001 - 1000 = 4,999,001 blocks above the new head, far beyond the span, so the poll
  // restarts at 998 (0x3e6).
  EXPECT_TRUE(r.status().note.ends_with(" · started again at the head: the block read before was 4999001 blocks above it"))
      << r.status().note;
  EXPECT_EQ(r.node.calls("eth_getLogs").back()[0]["fromBlock"], "0x3e6");
  r.node.set_head(1001);
  r.pass(15'000);
  ASSERT_TRUE(eventually([&] { return r.status().note.starts_with("block 1001 "); })) << r.status().note;
  EXPECT_EQ(r.status().note, "block 1001 · 1 tokens · " + r.node_name() + " · 0 transfers in the last poll");
  // 0x3e9 is 1001, the block after the last poll's head.
  EXPECT_EQ(r.node.calls("eth_getLogs").back()[0]["fromBlock"], "0x3e9") << "on from the next block again";
}

TEST(Watch, FailingPollsRotateAndComeBackAfter900s) {
  LoopRig r;
  // The node fails twice and the second once. The rotation runs node, second, the refused third,
  // node again, then second, which answers.
  r.node.script("eth_blockNumber", {RpcAnswer::fail("down"), RpcAnswer::fail("down")});
  r.second.script("eth_blockNumber", {RpcAnswer::fail("down too")});
  r.node.always("eth_getLogs", RpcAnswer::ok(json::array()));
  r.start();
  ASSERT_TRUE(eventually([&] { return r.status().note == r.node_name() + ": down"; })) << r.status().note;
  r.pass(15'000);
  ASSERT_TRUE(eventually([&] { return r.second.call_count("eth_blockNumber") == 1; }));
  r.pass(15'000);
  ASSERT_TRUE(eventually([&] { return r.status().note.starts_with("127.0.0.1:1: "); })) << r.status().note;
  r.pass(15'000);
  ASSERT_TRUE(eventually([&] { return r.node.call_count("eth_blockNumber") == 2; })) << "wrapped around";
  r.pass(15'000);
  ASSERT_TRUE(eventually([&] { return r.status().ok && r.second.call_count("eth_blockNumber") == 2; }));
  // It stays on the second endpoint while that answers, then goes back to the first.
  int64_t waited = 60'000;
  while (r.node.call_count("eth_blockNumber") == 2 && waited < 1'000'000) {
    r.pass(15'000);
    waited += 15'000;
  }
  EXPECT_EQ(r.node.call_count("eth_blockNumber"), 3u);
  EXPECT_GT(waited, 900'000);
  EXPECT_LE(waited, 930'000);
}

}  // namespace
}  // namespace tw::feeds::onchain
