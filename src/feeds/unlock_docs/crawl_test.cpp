/*
 * Tests the crawl against Sites, an in-memory HttpClient that serves registered pages, applies
 * redirects, fails unknown hosts and records every address asked. The fixture runs crawl on a
 * one-worker runtime with the system clock, so each fetch's pause takes real time. Separate tests
 * cover robots parsing and caching, PDF ownership and the text fingerprint.
 */
#include "feeds/unlock_docs/crawl.h"

#include "feeds/unlock_docs/robots.h"
#include "net/runtime.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tw::feeds::unlock_docs {
namespace {

// Web sites in memory: address -> page; every other address fails as an unknown host would. Records
// the addresses asked, in order.
class Sites final : public net::HttpClient {
 public:
  // An empty `type` leaves Content-Type unset; the response is stored under its own address, which
  // becomes the final url the crawl sees.
  void page(const std::string& url, std::string html, std::string type = "text/html", int status = 200) {
    net::HttpResponse r;
    r.status = status;
    r.body = std::move(html);
    if (!type.empty()) r.headers.add("Content-Type", type);
    r.url = url;
    std::lock_guard lock(mutex_);
    pages_[url] = std::move(r);
  }
  // The response served for `from` is the registered page of `to`, which still carries `to` as its
  // url, so a redirect shows up as a changed final address.
  void redirect(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    redirects_[from] = to;
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // Leaves out robots.txt requests so that tests compare page fetches only.
  std::vector<std::string> pages_asked() const {
    std::vector<std::string> out;
    for (auto& a : asked())
      if (!a.ends_with("/robots.txt")) out.push_back(a);
    return out;
  }

  // The asked address is recorded before the redirect is applied, so asked() lists what the crawl
  // requested. Reach is not checked here, so the client's reach plays no part in these tests.
  boost::asio::awaitable<Result<net::HttpResponse>> request(net::HttpRequest request) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(request.url);
    std::string url = request.url;
    if (auto r = redirects_.find(url); r != redirects_.end()) url = r->second;
    auto it = pages_.find(url);
    if (it == pages_.end()) co_return fail("GET " + request.url + ": Could not resolve host");
    // As the real client: the limit applies to the body as decoded.
    if (request.max_body_bytes > 0 && it->second.body.size() > request.max_body_bytes)
      co_return fail("GET " + request.url + ": body over " + std::to_string(request.max_body_bytes) + " bytes");
    co_return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, net::HttpResponse> pages_;
  std::map<std::string, std::string> redirects_;
  std::vector<std::string> asked_;
};

// Vesting, cliff, TGE and allocation wording that the relevance scoring rates above the keep
// threshold, as the tests below rely on.
const std::string kRelevant = "<p>Team tokens: 12 month cliff, then linear vesting over 24 months. Unlock: 10% at TGE, allocation table.</p>";

class CrawlTest : public ::testing::Test {
 protected:
  CrawlTest() : sites_(std::make_shared<Sites>()), client_(sites_, net::Reach::public_only) {}
  // A fresh RobotsCache for each run, so every run asks for robots.txt again.
  CrawlResult run(const DocCoin& coin) {
    RobotsCache robots;
    return rt_.block_on(crawl(client_, coin, robots, base::system_clock()));
  }
  static DocCoin coin(std::vector<std::string> user, std::vector<std::string> links) {
    DocCoin c;
    c.coin = "ABC";
    c.name = "Abc Protocol";
    c.user_urls = std::move(user);
    c.links = std::move(links);
    return c;
  }

  std::shared_ptr<Sites> sites_;
  http::C client_;
  net::Runtime rt_{{.workers = 1}};
};

// With scores of 1000 and 999, then 100, 99 and 98, then 40 for the guess, the order is fixed; the
// empty pages give no links, and the unregistered docs guess is still asked.
TEST_F(CrawlTest, StartsWithTheUsersPagesThenTheListedLinksThenTheGuessedDocs) {
  for (const char* u : {"https://abcproject.io/u1", "https://abcproject.io/u2", "https://abcproject.io/l1", "https://abcproject.io/l2", "https://abcproject.io/l3"})
    sites_->page(u, "<p>nothing here</p>");
  run(coin({"https://abcproject.io/u1", "https://abcproject.io/u2"}, {"https://abcproject.io/l1", "https://abcproject.io/l2", "https://abcproject.io/l3"}));
  EXPECT_EQ(sites_->pages_asked(), (std::vector<std::string>{"https://abcproject.io/u1", "https://abcproject.io/u2", "https://abcproject.io/l1",
                                                               "https://abcproject.io/l2", "https://abcproject.io/l3", "https://docs.abcproject.io/"}));
}

TEST_F(CrawlTest, FollowsPromisingLinksTwoLevelsDeepAndKeepsTheRelevantPages) {
  sites_->page("https://abcproject.io/",
               "<a href=\"/blog\">Blog</a><a href=\"/token\">Token</a><a href=\"/tokenomics\">Tokenomics</a>"
               "<a href=\"/tokenomics/\">Tokenomics</a>"
               "<a href=\"https://foreign.org/vesting\">Vesting</a><a href=\"/docs/abc-whitepaper.pdf\">Whitepaper</a>");
  sites_->page("https://abcproject.io/tokenomics/", "<title>Tokenomics</title>" + kRelevant + "<a href=\"/tokenomics/deeper\">Vesting detail</a>");
  sites_->page("https://abcproject.io/token", "<p>same words</p>" + kRelevant);
  sites_->page("https://abcproject.io/tokenomics/deeper", "<a href=\"/third\">Unlock schedule</a>" + kRelevant + kRelevant);
  sites_->page("https://abcproject.io/third", kRelevant);
  auto result = run(coin({}, {"https://abcproject.io/"}));
  const auto asked = sites_->pages_asked();
  // The guessed docs address (40) before the links (12 and 10); the later of equal scores first, and
  // "/tokenomics" is the page "/tokenomics/" read already; a foreign host below 90 and a score under
  // 5 are not read; links of a depth-2 page are not followed.
  EXPECT_EQ(asked, (std::vector<std::string>{"https://abcproject.io/", "https://docs.abcproject.io/", "https://abcproject.io/tokenomics/",
                                             "https://abcproject.io/tokenomics/deeper", "https://abcproject.io/token"}));
  // Three relevant pages are read (/tokenomics/, /token and /tokenomics/deeper); the deeper one
  // repeats the text and scores highest. /third would be at depth 3.
  ASSERT_EQ(result.pages.size(), 3u);
  EXPECT_EQ(result.pages[0].first.url, "https://abcproject.io/tokenomics/deeper");
  EXPECT_EQ(result.pages[1].first.title, "Tokenomics");
  EXPECT_GT(result.pages[0].first.score, result.pages[1].first.score);
  EXPECT_EQ(result.pages[1].first.chars, result.pages[1].second.size());
  EXPECT_EQ(result.pdf, "") << "a kept page drops the paper";
}

// The audit file is refused by its path. The lite paper lives on a foreign host and its name
// "abc-protocol-lite" does not hold "abcprotocol", so the ticker "abc" in the file name makes it
// the project's own, and the query is kept in the answer.
TEST_F(CrawlTest, AnOwnPaperIsTheAnswerWhenNoPageIsRelevant) {
  sites_->page("https://abcproject.io/", "<a href=\"https://cdn.storage.net/files/ABC-audit.pdf\">Whitepaper</a>"
                                  "<a href=\"https://cdn.storage.net/files/abc-protocol-lite.pdf?v=2\">Litepaper</a>");
  auto result = run(coin({}, {"https://abcproject.io/"}));
  EXPECT_TRUE(result.pages.empty());
  EXPECT_EQ(result.pdf, "https://cdn.storage.net/files/abc-protocol-lite.pdf?v=2");
}

TEST_F(CrawlTest, EqualTextsCountOnceAndThreePagesAtMost) {
  std::string links;
  for (int i = 0; i < 5; ++i) {
    links += "<a href=\"/vesting" + std::to_string(i) + "\">Vesting</a>";
    // Pages 0 to 2 add 1 to 3 'x' characters, so their texts differ; pages 3 and 4 both carry
    // kRelevant alone.
    sites_->page("https://abcproject.io/vesting" + std::to_string(i), kRelevant + (i >= 3 ? "" : std::string(i + 1, 'x')));
  }
  sites_->page("https://abcproject.io/", links);
  auto result = run(coin({}, {"https://abcproject.io/"}));
  // Read from the last link back, all of one score: 4 and 3 say the same, so 4, 2 and 1 are kept.
  std::vector<std::string> kept;
  for (const auto& p : result.pages) kept.push_back(p.first.url);
  EXPECT_EQ(kept, (std::vector<std::string>{"https://abcproject.io/vesting4", "https://abcproject.io/vesting2", "https://abcproject.io/vesting1"}));
}

// The root fetch uses one of the 16, leaving 15 for the vesting links. The private links are
// refused by robots and cost no fetch. The PDF at /vesting/29 is fetched and counts. The 18
// requests are the 16 fetches plus robots.txt for abcproject.io and for the guessed docs host.
TEST_F(CrawlTest, SixteenFetchesAtMostCountingFailuresAndPdfsButNotRobotsRefusals) {
  std::string links;
  for (int i = 0; i < 30; ++i) links += "<a href=\"/vesting/" + std::to_string(i) + "\">Vesting</a>";
  for (int i = 0; i < 30; ++i) links += "<a href=\"/private/" + std::to_string(i) + "\">Vesting " + std::to_string(i) + "</a>";
  sites_->page("https://abcproject.io/", links);
  sites_->page("https://abcproject.io/robots.txt", "User-agent: *\nDisallow: /private\n", "text/plain");
  sites_->page("https://abcproject.io/vesting/29", "%PDF-1.4", "application/pdf");
  run(coin({}, {"https://abcproject.io/"}));
  const auto asked = sites_->pages_asked();
  EXPECT_EQ(asked.size(), 16u);
  for (const auto& a : asked) EXPECT_EQ(a.find("/private/"), std::string::npos) << a;
  EXPECT_EQ(sites_->asked().size(), 18u) << "one robots.txt for each of the two sites";
}

// The CoinGecko user address scores 1000, which would pass admission, yet the blocked check comes
// first and it is never read.
TEST_F(CrawlTest, BlockedAndForeignHostsAreNeverRead) {
  sites_->page("https://abcproject.io/", "<a href=\"https://twitter.com/abc/vesting\">Vesting</a><a href=\"https://medium.com/abc/x\">Vesting</a>");
  run(coin({"https://www.coingecko.com/en/coins/abc"}, {"https://abcproject.io/"}));
  for (const auto& a : sites_->asked()) {
    EXPECT_EQ(a.find("twitter.com"), std::string::npos) << a;
    EXPECT_EQ(a.find("coingecko.com"), std::string::npos) << a << " is blocked whatever its score";
  }
}

// The cases cover the rules in turn. A group naming the agent replaces the "*" group, and the
// longest matching rule wins, with Allow winning a tie of equal length. "$" anchors at the end, so
// a query defeats it. Comments are stripped, a Crawl-delay line does not end the group, and a rule
// before any User-agent is ignored. An empty Disallow allows everything, CRLF line ends are read,
// and an empty file allows all.
TEST(RobotsAllows, TheNamedGroupElseTheStarGroupLongestRuleWins) {
  struct Case {
    std::string robots, path;
    bool allowed;
  };
  const std::string named = "User-agent: *\nDisallow: /\n\nUser-agent: Tarnwick\nAllow: /docs\n";
  const std::vector<Case> cases = {
      {named, "/docs/vesting", true},
      {named, "/blog", true},
      {"User-agent: *\nDisallow: /\n", "/docs/vesting", false},
      {"User-agent: *\nDisallow: /private\nAllow: /private/token\n", "/private/token/x", true},
      {"User-agent: *\nDisallow: /private\nAllow: /private/token\n", "/private/x", false},
      {"User-agent: *\nAllow: /a\nDisallow: /a\n", "/a", true},
      {"User-agent: *\nDisallow: /*.pdf$\n", "/paper.pdf", false},
      {"User-agent: *\nDisallow: /*.pdf$\n", "/paper.pdf?v=2", true},
      {"User-agent: other\nUser-agent: *\nDisallow: /x # no\n", "/x/y", false},
      {"User-agent: other\nCrawl-delay: 5\nUser-agent: *\nDisallow: /x\n", "/x", false},
      {"User-agent: other\nDisallow: /\n", "/x", true},
      {"Disallow: /\nUser-agent: *\nDisallow:\n", "/x", true},
      {"User-agent: *\r\nDisallow: /x*y$\r\n", "/x/ay", false},
      {"User-agent: *\r\nDisallow: /x*y$\r\n", "/x/ay/z", true},
      {"", "/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(robots_allows(c.robots, c.path), c.allowed) << c.robots << " " << c.path;
}

// Each host's robots.txt is asked once per cache: a 404 and an unknown host both allow everything
// and are remembered, so the second gone.io address asks nothing. "/public?private" does not begin
// with "/private".
TEST(RobotsOk, OneRequestPerSiteAndScanAndAFailureAllowsEverything) {
  auto sites = std::make_shared<Sites>();
  sites->page("https://abc.io/robots.txt", "User-agent: *\nDisallow: /private\n", "text/plain");
  sites->page("https://gone.io/robots.txt", "", "text/plain", 404);
  http::C client(sites, net::Reach::public_only);
  net::Runtime rt{{.workers = 1}};
  RobotsCache cache;
  EXPECT_FALSE(rt.block_on(robots_ok(client, cache, "https://abc.io/private/a")));
  EXPECT_TRUE(rt.block_on(robots_ok(client, cache, "https://abc.io/public?private")));
  EXPECT_TRUE(rt.block_on(robots_ok(client, cache, "https://gone.io/private")));
  EXPECT_TRUE(rt.block_on(robots_ok(client, cache, "https://nowhere.io/private")));
  EXPECT_TRUE(rt.block_on(robots_ok(client, cache, "https://gone.io/again")));
  EXPECT_EQ(sites->asked(), (std::vector<std::string>{"https://abc.io/robots.txt", "https://gone.io/robots.txt", "https://nowhere.io/robots.txt"}));
}

// A file one byte over kMaxRobotsBytes is not read, so everything is allowed; a file of exactly
// the cap is read and its Disallow applies.
TEST(RobotsOk, AFileLargerThanTheCapIsNotRead) {
  auto sites = std::make_shared<Sites>();
  const std::string rules = "User-agent: *\nDisallow: /\n";
  std::string big = rules;
  big.resize(kMaxRobotsBytes + 1, '#');
  std::string fits = rules;
  fits.resize(kMaxRobotsBytes, '#');
  sites->page("https://big.io/robots.txt", big, "text/plain");
  sites->page("https://fits.io/robots.txt", fits, "text/plain");
  http::C client(sites, net::Reach::public_only);
  net::Runtime rt{{.workers = 1}};
  RobotsCache cache;
  EXPECT_TRUE(rt.block_on(robots_ok(client, cache, "https://big.io/a")));
  EXPECT_FALSE(rt.block_on(robots_ok(client, cache, "https://fits.io/a")));
}

// cdn.abc.io shares the base domain abc.io, yet its audit path refuses it. "abc" in a directory
// rather than in the file name does not count, "mp" is too short for the ticker rule, and
// "myproject" matches the compacted name.
TEST(PdfIsItsOwn, AuditsNeverOwnDomainsAndDocHostsAlwaysElseTheFileName) {
  const std::set<std::string, std::less<>> domains = {"abc.io"};
  struct Case {
    std::string url, ticker, name;
    bool own;
  };
  const std::vector<Case> cases = {
      {"https://abc.io/files/paper.pdf", "ABC", "Abc", true},
      {"https://cdn.abc.io/audit/paper.pdf", "ABC", "Abc", false},
      {"https://files.host.net/x/ABC-paper.pdf", "ABC", "Abc", true},
      {"https://files.host.net/abc/paper.pdf", "ABC", "Abc", false},
      {"https://files.host.net/x/myproject-v2.pdf", "MP", "My Project", true},
      {"https://files.host.net/x/mp-v2.pdf", "MP", "My Project", false},
      {"https://files.host.net/x/op.pdf", "OP", "Op", false},
      {"not an address", "ABC", "Abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_is_its_own(c.url, domains, c.ticker, c.name), c.own) << c.url;
}

// Position 66,000 lies past the 65,536-byte prefix, so changing it leaves the hash as it was;
// position 100 lies inside the prefix, and one byte more in length changes the hash as well.
TEST(TextHash, OnlyTheFirst64KiBOfAPdfAndItsLengthCount) {
  std::string pdf(70'000, 'p');
  const uint64_t base_hash = text_hash({}, pdf);
  pdf[66'000] = 'q';
  EXPECT_EQ(text_hash({}, pdf), base_hash);
  pdf[100] = 'q';
  EXPECT_NE(text_hash({}, pdf), base_hash);
  EXPECT_NE(text_hash({}, std::string(70'001, 'p')), base_hash);
  std::vector<KeptPage> pages = {{Page{"https://abc.io/t", "T", 20, 4}, "text"}};
  EXPECT_NE(text_hash(pages, ""), text_hash({}, ""));
  // Stored in the reader's state, so frozen; checked independently with CPython, whose bytes hash is
  // SipHash-1-3 with a zero key under PYTHONHASHSEED=0.
  EXPECT_EQ(text_hash(pages, "%PDF"), 14957589002983705737ULL);
}

}  // namespace
}  // namespace tw::feeds::unlock_docs
