/*
 * Tests for the JSON-RPC helpers against fake nodes that replay scripted answers and record the
 * requests they get. The rig owns a virtual clock, a runtime and a link whose pauses run on that
 * clock. `drive` runs a task in the background and moves virtual time on whenever something
 * sleeps, so chunk pauses can be counted. The cases cover judging answers by their body, key
 * masking, chunked account reads with endpoint fallback, and which contract checks get cached.
 */
#include "feeds/onchain/rpc.h"

#include "base/clock.h"
#include "fakes/rpc_node_fake.h"
#include "feeds/onchain/state.h"
#include "net/http_client.h"
#include "net/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tw::feeds::onchain {
namespace {

using fakes::HttpReply;
using fakes::RpcAnswer;
using fakes::RpcNodeFake;
using nlohmann::json;

struct Rig {
  base::VirtualClock clk;
  net::Runtime rt;
  RpcLink link{*net::CurlHttpClient::create(), &clk, {}};

  Result<json> call(const std::string& url, const std::string& method, json params = json::array()) {
    // `block_on` suits calls that never pause on the virtual clock; paused tasks go through
    // `drive`.
    return rt.block_on(rpc(link, url, method, std::move(params)));
  }

  // Runs a task whose pauses are on the virtual clock, moving time on whenever it sleeps; answers the
  // result and the number of pauses.
  template <class T>
  std::pair<T, int> drive(net::Task<T> task) {
    std::optional<T> out;
    std::atomic<bool> done{false};
    // The coroutine takes the task by value and the result slot and flag by reference; both stay
    // alive because this function waits for `done` before returning.
    rt.spawn([](net::Task<T> t, std::optional<T>& o, std::atomic<bool>& d) -> net::Task<void> {
      T got = co_await std::move(t);
      o = std::move(got);
      d = true;
    }(std::move(task), out, done));
    int pauses = 0;
    while (!done) {
      // When a sleeper waits on the virtual clock, time jumps by exactly one chunk pause and the
      // jump is counted; otherwise the loop polls real time every millisecond while a request is
      // in flight.
      if (clk.pending() > 0) {
        clk.advance(link.timings.chunk_pause_ms);
        ++pauses;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return {std::move(*out), pauses};
  }
};

TEST(Rpc, AnswersAreJudgedByTheirBody) {
  Rig r;
  RpcNodeFake node;
  // The fake hands out these answers in order, one per call, so each call below meets the next
  // one.
  node.script("m", {
                       RpcAnswer::fail("header not found"),
                       RpcAnswer::http(HttpReply::json(R"({"id":1,"jsonrpc":"2.0","error":null,"result":"0x1"})")),
                       RpcAnswer::error_value({{"code", 5}}),
                       RpcAnswer::ok("0x2a"),
                       RpcAnswer::http(HttpReply::json(R"({"id":1,"jsonrpc":"2.0"})")),
                       RpcAnswer::http(HttpReply::text("<html>busy</html>", 200)),
                       RpcAnswer::http(HttpReply::json(R"({"error":{"message":"rate limited"}})", 429)),
                       RpcAnswer::http(HttpReply::json(R"({"result":7})", 503)),
                   });
  const std::string url = node.base_url();
  EXPECT_EQ(r.call(url, "m").error().message, "header not found");
  // An `error` member holding null still fails, even beside a result.
  EXPECT_EQ(r.call(url, "m").error().message, "rpc error");
  // An `error` object without a text message fails with the generic "rpc error".
  EXPECT_EQ(r.call(url, "m").error().message, "rpc error");
  EXPECT_EQ(r.call(url, "m").value(), "0x2a");
  // An answer without `result` succeeds with null.
  EXPECT_EQ(r.call(url, "m").value(), json(nullptr));
  const std::string not_json = r.call(url, "m").error().message;
  // An HTML body at status 200 is not JSON, so the error carries the status and its standard
  // reason.
  EXPECT_TRUE(not_json.starts_with("HTTP 200 OK: ")) << not_json;
  // A 429 whose body carries an error message fails with that message, not with the status.
  EXPECT_EQ(r.call(url, "m").error().message, "rate limited");
  // A 503 whose body carries a result succeeds: the status is not consulted.
  EXPECT_EQ(r.call(url, "m").value(), 7);

  const std::vector<fakes::RecordedRequest> sent = node.server().requests();
  ASSERT_FALSE(sent.empty());
  // The body's keys come out in sorted order, matching the order written in rpc_post.
  EXPECT_EQ(sent[0].body, R"({"id":1,"jsonrpc":"2.0","method":"m","params":[]})");
  EXPECT_EQ(sent[0].header("User-Agent").empty(), false);
}

TEST(Rpc, AKeyedAddressIsQuotedMasked) {
  Rig r;
  // Nothing listens on this port, so the transport error quotes the URL, whose "/v2/" segment must
  // come back masked.
  const std::string url = "http://127.0.0.1:1/v2/SECRET-7f";  // refused
  const std::string why = r.call(url, "eth_blockNumber").error().message;
  EXPECT_EQ(why.find("SECRET-7f"), std::string::npos) << why;
  EXPECT_NE(why.find(std::string(kKeyMask)), std::string::npos) << why;
  // The api-key value is masked up to the next '&', leaving the other parameter as it was.
  EXPECT_EQ(redact_url_keys("at http://h/?api-key=abc&x=1", "http://h/?api-key=abc&x=1"), "at http://h/?api-key=********&x=1");
}

std::vector<std::string> addresses(size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back("Acc" + std::to_string(i));
  return out;
}

TEST(SolMulti, ChunksOfAHundredWithAPauseAfterEach) {
  Rig r;
  RpcNodeFake node;
  node.set_account("Acc7", {{"lamports", 5}});
  // An empty address list answers an empty vector without any call to the node.
  EXPECT_EQ(r.drive(sol_multi(r.link, {{node.base_url()}}, {})).first->size(), 0u);
  EXPECT_EQ(node.call_count("getMultipleAccounts"), 0u);

  // 250 addresses make chunks of 100, 100 and 50, each followed by a pause: three pauses.
  auto [values, pauses] = r.drive(sol_multi(r.link, {{node.base_url()}}, addresses(250)));
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 250u);
  EXPECT_EQ((*values)[7], json({{"lamports", 5}}));
  // An account the node does not know comes back as null in its place.
  EXPECT_TRUE((*values)[8].is_null());
  EXPECT_EQ(pauses, 3);
  const auto calls = node.calls("getMultipleAccounts");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2][0].size(), 50u);
  EXPECT_EQ(calls[0][1], json({{"encoding", "jsonParsed"}}));
}

TEST(SolMulti, AChunkNoEndpointAnswersGivesNothing) {
  Rig r;
  RpcNodeFake first;
  RpcNodeFake second;
  json hundred = json::array();
  for (int i = 0; i < 100; ++i) hundred.push_back(nullptr);
  // The first node answers chunk one with 100 nulls, then fails; the second answers without a
  // value array, so chunk two finds no answer anywhere.
  first.script("getMultipleAccounts", {RpcAnswer::ok({{"context", {{"slot", 1}}}, {"value", hundred}}),
                                       RpcAnswer::fail("busy")});
  first.always("getMultipleAccounts", RpcAnswer::fail("busy"));
  second.always("getMultipleAccounts", RpcAnswer::ok({{"context", {{"slot", 1}}}}));  // no value array
  auto [values, pauses] = r.drive(sol_multi(r.link, {{first.base_url()}, {second.base_url()}}, addresses(250)));
  EXPECT_FALSE(values);
  // Only chunk one was answered, so only one pause ran before the pass gave up.
  EXPECT_EQ(pauses, 1) << "only the answered first chunk";
  EXPECT_EQ(first.call_count("getMultipleAccounts"), 2u);
  EXPECT_EQ(second.call_count("getMultipleAccounts"), 1u) << "the third chunk is never asked";
}

TEST(IsContract, OnlyRealAnswersAreCachedPerChain) {
  Rig r;
  RpcNodeFake node;
  auto state = std::make_shared<Onchain>(OnchainCfg{}, "{}");
  const std::string url = node.base_url();
  node.set_code("0xc", "0x6080");
  node.set_code("0xz", "0x00");
  auto ask = [&](const std::string& chain, const std::string& address) {
    return r.rt.block_on(is_contract(r.link, state, chain, url, address));
  };
  // "0x6080" is longer than "0x", so the address holds code.
  EXPECT_TRUE(ask("eth", "0xc"));
  // "0x00" is also longer than "0x" and counts as code.
  EXPECT_TRUE(ask("eth", "0xz"));
  // An address with no code set gets "0x" from the fake, and that false answer is cached.
  EXPECT_FALSE(ask("eth", "0xw"));
  EXPECT_TRUE(ask("eth", "0xc"));
  EXPECT_EQ(node.call_count("eth_getCode"), 3u) << "the second ask is answered from the cache";

  // After the failure and the null answer the script is used up and the node answers with the code
  // set earlier.
  node.script("eth_getCode", {RpcAnswer::fail("timeout"), RpcAnswer::ok(nullptr)});
  EXPECT_FALSE(ask("base", "0xc"));
  EXPECT_FALSE(ask("base", "0xc"));
  // Three asks reach the node for "base", since neither the failure nor the null answer was
  // cached.
  EXPECT_TRUE(ask("base", "0xc")) << "a failure and an odd answer are not remembered";
  EXPECT_EQ(node.call_count("eth_getCode"), 6u);
  EXPECT_EQ(state->cached_code("base:0xc"), true);
  EXPECT_EQ(state->cached_code("eth:0xw"), false);
}

TEST(SolMulti, AValueListOfAnotherLengthIsNoAnswer) {
  Rig r;
  RpcNodeFake first;
  RpcNodeFake second;
  // One value for three addresses cannot be paired, so the second endpoint is asked and its full
  // answer is used.
  first.always("getMultipleAccounts", RpcAnswer::ok({{"context", {{"slot", 1}}}, {"value", json::array({nullptr})}}));
  second.set_account("Acc2", {{"lamports", 5}});
  auto [values, pauses] = r.drive(sol_multi(r.link, {{first.base_url()}, {second.base_url()}}, addresses(3)));
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 3u);
  EXPECT_EQ((*values)[2], json({{"lamports", 5}})) << "the second endpoint's answer";
}

}  // namespace
}  // namespace tw::feeds::onchain
