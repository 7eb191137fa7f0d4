/*
 * Exercises parse_index against a small hand-built index in which each project or unlock shows one
 * reading rule. It then drives download with the real HTTP client against a fake service. Those
 * tests check the JSON result, the text of each failure and the body limit. A last test reads the
 * fake's generated index around a fixed time.
 */
#include "feeds/unlocks/index.h"

#include "fakes/defillama_fake.h"
#include "json/json.h"
#include "net/http_client.h"
#include "net/runtime.h"

#include <gtest/gtest.h>

#include <set>

namespace tw::feeds::unlocks {
namespace {

using nlohmann::json;

// The window in ms; both ends fall exactly on unlock times in kIndex, to check that the ends are
// inclusive.
constexpr int64_t kFrom = 1'699'000'000'000;
constexpr int64_t kTo = 1'800'000'000'000;

// One small index: each project shows one rule of the reading.
const json kIndex = json::parse(R"({
  "data": [
    {"name": "Alpha", "gecko_id": "alpha", "protocolSlug": "alpha", "circSupply": 5000,
     "tokenPrice": [{"symbol": " abc ", "price": 2.5}, {"symbol": "NOPE", "price": 9}],
     "unlockEvents": [
       {"timestamp": 1700000000.9, "cliffAllocations": [
         {"recipient": "Team", "category": "insiders", "amount": 10},
         {"recipient": "Zero", "category": "insiders", "amount": 0},
         {"recipient": "Minus", "category": "privateSale", "amount": -4},
         {"recipient": "Text", "category": "privateSale", "amount": "7"},
         {"category": "airdrop", "amount": 5}]},
       {"timestamp": 1699000000, "cliffAllocations": [{"recipient": "Edge from", "category": "x", "amount": 1}]},
       {"timestamp": 1800000000, "cliffAllocations": [{"recipient": "Edge to", "category": "x", "amount": 1}]},
       {"timestamp": 1800000001, "cliffAllocations": [{"recipient": "Past to", "category": "x", "amount": 1}]},
       {"timestamp": 1698999999.999, "cliffAllocations": [{"recipient": "Before from", "category": "x", "amount": 1}]},
       {"timestamp": 1750000000, "cliffAllocations": [{"recipient": "All dropped", "category": "x", "amount": 0}]},
       {"timestamp": 1750000000, "cliffAllocations": "not a list"},
       {"cliffAllocations": [{"recipient": "No time", "category": "x", "amount": 1}]},
       {"timestamp": 9223372036854775807, "cliffAllocations": [{"recipient": "Huge", "category": "x", "amount": 1}]},
       {"timestamp": 18446744073709551615, "cliffAllocations": [{"recipient": "Unsigned", "category": "x", "amount": 1}]},
       {"timestamp": -1e300, "cliffAllocations": [{"recipient": "Far back", "category": "x", "amount": 1}]}
     ]},
    {"protocolSlug": "beta", "tokenPrice": [{"symbol": "bet"}],
     "unlockEvents": "[{\"timestamp\": 1700000000, \"cliffAllocations\": [{\"recipient\": \"From text\", \"category\": \"c\", \"amount\": 3}]}]"},
    {"name": "Gamma", "protocolSlug": "gamma", "tokenPrice": [{"price": 1}],
     "unlockEvents": [{"timestamp": 1710000000, "cliffAllocations": [{"recipient": "r", "category": "c", "amount": 1}]}]},
    {"name": "Delta", "protocolSlug": "", "tokenPrice": [{"symbol": "DEL"}],
     "unlockEvents": [{"timestamp": 1710000000, "cliffAllocations": [{"recipient": "r", "category": "c", "amount": 1}]}]},
    {"name": "Eps", "protocolSlug": "eps", "tokenPrice": [{"symbol": "EPS"}], "unlockEvents": "{\"not\": \"an array\"}"},
    {"name": "Zeta", "protocolSlug": "zeta", "tokenPrice": [{"symbol": "ZET"}]},
    {"name": "Eta", "protocolSlug": "eta", "tokenPrice": [{"symbol": "ETA", "price": "1"}], "circSupply": "9",
     "unlockEvents": [{"timestamp": 1700000000, "cliffAllocations": [{"recipient": "Same time, later project", "category": "c", "amount": 2}]}]}
  ]
})");

std::vector<std::string> recipients(const std::vector<Event>& events) {
  std::vector<std::string> out;
  // Each event is named by its first recipient; an event with no allocs gives an empty string.
  for (const Event& e : events) out.push_back(e.allocs.empty() ? "" : e.allocs.front().to);
  return out;
}

TEST(ParseIndex, ReadsTheCliffUnlocksOfTheWindowInTimeOrder) {
  const std::vector<Event> events = parse_index(kIndex, kFrom, kTo);
  // Edge from is at 1699000000 s, equal to kFrom. Before from truncates to 1698999999 s, which is
  // below kFrom. Team, From text and Same time all land on 1700000000000 ms and keep the dataset
  // order. The 1750000000 events keep no allocation. No time reads as 0. Huge, Unsigned and Far
  // back saturate past the ends. Edge to equals kTo, and 1800000001 s is past it.
  EXPECT_EQ(recipients(events),
            (std::vector<std::string>{"Edge from", "Team", "From text", "Same time, later project", "Edge to"}))
      << "window ends kept, a millisecond outside dropped, saturated times outside, equal times in dataset order";

  // Moving each end 1 ms inward drops the two edge events.
  EXPECT_EQ(recipients(parse_index(kIndex, kFrom + 1, kTo - 1)),
            (std::vector<std::string>{"Team", "From text", "Same time, later project"}))
      << "a millisecond inside either end";

  // Index 1 is alpha's Team unlock, right after Edge from.
  const Event& alpha = events[1];
  EXPECT_EQ(alpha.id, "alpha:1700000000") << "a fractional second is truncated";
  EXPECT_EQ(alpha.ts, 1'700'000'000'000);
  EXPECT_EQ(alpha.coin, "ABC");
  EXPECT_EQ(alpha.name, "Alpha");
  EXPECT_EQ(alpha.gecko, "alpha");
  EXPECT_EQ(alpha.price, 2.5);
  EXPECT_EQ(alpha.circ, 5000);
  // The airdrop alloc without a recipient is kept with an empty name.
  EXPECT_EQ(alpha.allocs, (std::vector<Alloc>{{"Team", "insiders", 10}, {"", "airdrop", 5}}))
      << "amounts of 0, below 0 or as text are dropped";
  EXPECT_EQ(alpha.tokens, 15);
  EXPECT_FALSE(alpha.manual || alpha.docs || !alpha.src.empty());

  // beta has no name, so it takes the upper-cased symbol, BET.
  const Event& beta = events[2];
  EXPECT_EQ(beta.coin, "BET");
  EXPECT_EQ(beta.name, "BET") << "no name: the coin";
  EXPECT_EQ(beta.gecko, "");
  EXPECT_EQ(beta.price, 0);
  EXPECT_EQ(beta.circ, 0);
  // events[3] is eta, whose price and circSupply are strings and read as 0.
  EXPECT_EQ(events[3].price, 0) << "a price given as text counts as missing";
  EXPECT_EQ(events[3].circ, 0);
}

TEST(ParseIndex, NothingWithoutADataList) {
  // A non-object root, a data that is not a list, or a list of non-objects all yield no events.
  for (const char* text : {R"({})", R"({"data": {}})", R"([])", R"("data")", R"({"data": [1, null, "x"]})"})
    EXPECT_TRUE(parse_index(json::parse(text), kFrom, kTo).empty()) << text;
}

TEST(UpperTrimmed, UsesUnicodeWhiteSpaceAndCase) {
  EXPECT_EQ(upper_trimmed(" abc "), "ABC");
  // The no-break space and em space are trimmed as white space, and ß upper-cases to SS.
  EXPECT_EQ(upper_trimmed("\u00A0\u2003stra\u00DFe\t\n"), "STRASSE");
  EXPECT_EQ(upper_trimmed("   "), "");
}

// The download against the fake service with the real client.
struct Download : ::testing::Test {
  // The runtime is also passed to download, so the body parse takes the blocking-pool path.
  Result<json> run(DownloadConfig config) {
    auto http = *net::CurlHttpClient::create();
    return rt.block_on(download(*http, config, &rt));
  }
  DownloadConfig config_for(const std::string& base) {
    DownloadConfig c;
    c.datasets_base = base;
    // A short timeout keeps a stuck request from stalling the test.
    c.timeout = std::chrono::milliseconds(2'000);
    return c;
  }
  fakes::DefillamaFake fake;
  net::Runtime rt;
};

TEST_F(Download, TheIndexAsJson) {
  auto got = run(config_for(fake.base_url()));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["data"].size(), 3u);
  ASSERT_EQ(fake.server().requests().size(), 1u);
  EXPECT_EQ(fake.server().requests()[0].target, "/emissionsIndex");
}

TEST_F(Download, FailuresAreTexts) {
  fake.serve_status(503);
  auto unavailable = run(config_for(fake.base_url()));
  ASSERT_FALSE(unavailable);
  // 503 has a standard reason phrase; 599 below has none, so only the code is shown.
  EXPECT_EQ(unavailable.error().message, "HTTP 503 Service Unavailable");

  fake.serve_status(599);
  EXPECT_EQ(run(config_for(fake.base_url())).error().message, "HTTP 599");

  fake.serve_body("<html>maintenance</html>");
  auto html = run(config_for(fake.base_url()));
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().message.starts_with("not JSON: ")) << html.error().message;

  // Loopback port 1 is expected to refuse the connection; the client's own error text starts with
  // the method and the URL.
  auto refused = run(config_for("http://127.0.0.1:1"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("GET http://127.0.0.1:1/emissionsIndex: ")) << refused.error().message;

  fake.serve_slow(std::chrono::milliseconds(3'000));
  DownloadConfig quick = config_for(fake.base_url());
  quick.timeout = std::chrono::milliseconds(300);
  auto slow = run(quick);
  ASSERT_FALSE(slow);
  // A 300 ms timeout against a 3 s delay must fail as a timeout error.
  EXPECT_TRUE(net::is_timeout_error(slow.error())) << slow.error().message;
}

TEST_F(Download, AnOversizedAnswerIsRefusedWhileItIsRead) {
  // A 3 MiB body against a 2 MiB cap fails with the size text; raising the cap to 4 MiB lets the
  // same body through.
  fake.serve_oversized(3u << 20);
  DownloadConfig small = config_for(fake.base_url());
  small.max_body_bytes = 2u << 20;
  auto big = run(small);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "answer over 2 MiB");
  small.max_body_bytes = 4u << 20;
  EXPECT_TRUE(run(small)) << "within the limit";
  EXPECT_EQ(DownloadConfig().max_body_bytes, size_t{256} << 20);
}

TEST(DefillamaFake, ItsIndexReadsAsThreeProjectsAroundToday) {
  const int64_t now = 1'800'000'123'456;
  // The window runs 400 days back and 365 days ahead of now (34560000000 and 31536000000 ms over
  // 86400000 ms a day).
  const std::vector<Event> events =
      parse_index(json::parse(fakes::DefillamaFake::emissions_index(now)), now - 34'560'000'000, now + 31'536'000'000);
  std::set<std::string> slugs;
  for (const Event& e : events) slugs.insert(e.slug);
  EXPECT_EQ(slugs, (std::set<std::string>{"chainlink", "pepe", "odd-project"}));
  // Now floored to a whole day in ms.
  const int64_t today = now / 86'400'000 * 86'400'000;
  EXPECT_EQ(events.front().ts, today - 10 * 86'400'000) << "the Chainlink unlock 10 days back";
  EXPECT_EQ(events.size(), 5u);
}

}  // namespace
}  // namespace tw::feeds::unlocks
