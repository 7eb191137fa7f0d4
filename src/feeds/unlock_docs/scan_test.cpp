/*
 * Exercises the scan end to end: CoinGecko is a loopback fake reached through curl, project sites
 * are pages held in memory, and time is a virtual clock. ScanTest builds a primed market, an empty
 * calendar and a docs store in a temporary folder; tick and market add Binance prices and
 * CoinGecko rows. find and drive run the coroutine while advancing the clock whenever something
 * sleeps, so the 7 s and 13 s pauses and 429 waits pass at once. ProgressHost records docs
 * progress at each "unlock_docs" event, so the order of progress reports can be checked.
 */
#include "feeds/unlock_docs/scan.h"

#include "fakes/coingecko_fake.h"
#include "feeds/market.h"
#include "feeds/unlock_docs/test_support.h"
#include "feeds/unlocks/unlocks.h"
#include "net/http_client.h"
#include "net/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tw::feeds::unlock_docs {
namespace {

using testing::TestHost;
using Logs = feeds::testing::Logs;
using Outcome = std::expected<std::string, std::string>;

// A page whose words (tokenomics, cliff, vesting, unlock, TGE) make the crawl keep it, as the
// tests expecting an inbox file show.
const std::string kTokenomics =
    "<html><head><title>Tokenomics</title></head><body><p>Team tokens: 12 month cliff, then linear vesting over 24 "
    "months. Unlock: 10% at TGE, allocation table.</p></body></html>";

// CoinGecko is the loopback fake, asked through curl; project sites live in memory (a crawl also
// guesses a "docs." address, which must never reach a resolver). `on_page` runs when a site page
// is asked, as a crawl is under way.
class Net final : public net::HttpClient {
 public:
  // create's result is dereferenced, so curl setup is expected to succeed in tests.
  explicit Net(std::string gecko) : gecko_(std::move(gecko)), curl_(*net::CurlHttpClient::create()) {}
  void page(const std::string& url, std::string html) {
    std::lock_guard lock(mutex_);
    pages_[url] = std::move(html);
  }
  std::function<void()> on_page;

  boost::asio::awaitable<Result<net::HttpResponse>> request(net::HttpRequest request) override {
    // Only URLs under the fake's base reach the network; everything else is answered from pages_.
    if (request.url.starts_with(gecko_)) co_return co_await curl_->request(std::move(request));
    std::optional<std::string> html;
    {
      std::lock_guard lock(mutex_);
      if (auto it = pages_.find(request.url); it != pages_.end()) html = it->second;
    }
    // An unknown URL fails like an unresolvable host, so a guessed "docs." address never leaves
    // the process.
    if (!html) co_return fail("GET " + request.url + ": Could not resolve host");
    // robots.txt requests do not fire on_page, so the hook runs only when a real site page is
    // asked for.
    if (on_page && !request.url.ends_with("/robots.txt")) on_page();
    net::HttpResponse r;
    r.status = 200;
    r.body = *html;
    r.headers.add("Content-Type", "text/html");
    r.url = request.url;
    co_return r;
  }

 private:
  std::string gecko_;
  std::shared_ptr<net::HttpClient> curl_;
  std::mutex mutex_;
  std::map<std::string, std::string> pages_;
};

// The test host, also noting the reader's progress at each "unlock_docs".
class ProgressHost final : public Host {
 public:
  explicit ProgressHost(base::Clock& clock) : inner_(clock) {}
  std::shared_ptr<Docs> docs;

  store::Db& db() override { return inner_.db(); }
  reliability::Rest& rest() override { return inner_.rest(); }
  // Progress is read before the event is forwarded, matching the order scan_task keeps: note set,
  // busy cleared, then the event.
  void emit(std::string_view event, const nlohmann::json& payload) override {
    if (event == "unlock_docs" && docs) {
      const nlohmann::json p = docs->progress();
      std::lock_guard lock(mutex_);
      seen_.push_back(p);
    }
    inner_.emit(event, payload);
  }
  net::Runtime& runtime() override { return inner_.runtime(); }
  base::Clock& clock() override { return inner_.clock(); }
  std::vector<nlohmann::json> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  TestHost inner_;
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> seen_;
};

class ScanTest : public ::testing::Test {
 protected:
  ScanTest()
      : host_(std::make_shared<ProgressHost>(clock_)),
        net_(std::make_shared<Net>(gecko_.base_url())),
        market_(std::make_shared<market::Market>(market::LiveRules{})),
        calendar_(std::make_shared<unlocks::Unlocks>()),
        docs_(std::make_shared<Docs>(DocsState{}, dir_.path())) {
    // A primed market keeps find from spending its 60 s wait for Binance prices.
    market_->set_primed();
    host_->docs = docs_;
  }

  void tick(const std::string& symbol, double price) {
    market_->with_detector([&](market::Detector& d) { d.on_ticker(symbol, clock_.now_ms(), price, 0, 1e6); });
  }
  // The default supplies, 1e6 of 1e8 circulating (1%), never make a coin "full".
  void market(std::string id, std::string symbol, double price, double cap, double circ = 1e6, double total = 1e8) {
    gecko_.add_market({.id = std::move(id), .symbol = std::move(symbol), .name = "Coin", .current_price = price,
                       .market_cap = cap, .circulating_supply = circ, .total_supply = total});
  }
  Scan scan() {
    return Scan{host_, market_, calendar_, docs_, std::make_shared<http::C>(net_, net::Reach::loopback_only),
                gecko_.base_url() + "/api/v3"};
  }
  // Moves virtual time whenever something sleeps, until `done`.
  template <class F>
  bool drive(F done) {
    // Advances 1,000 ms of virtual time whenever a sleep is pending; the 120 s real-time deadline
    // only guards against a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (clock_.pending() > 0)
        clock_.advance(1'000);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  Outcome find() {
    std::optional<Outcome> out;
    std::atomic<bool> done{false};
    Scan s = scan();
    // The coroutine takes references to locals; drive blocks until done is set, so they outlive
    // it.
    auto task = host_->runtime().spawn([](Scan& s, std::optional<Outcome>& out, std::atomic<bool>& done) -> net::Task<void> {
      out = co_await unlock_docs::find(s);
      done = true;
    }(s, out, done));
    EXPECT_TRUE(drive([&] { return done.load(); }));
    // A scan that missed the deadline reads as the error "did not end".
    return out.value_or(std::unexpected(std::string("did not end")));
  }
  DocCoin coin(const std::string& ticker) {
    // A default DocCoin stands for an absent coin, so its fields compare empty.
    return docs_->with_state([&](DocsState& s) { return s.coins.count(ticker) ? s.coins.at(ticker) : DocCoin{}; });
  }
  bool has(const std::string& ticker) {
    return docs_->with_state([&](DocsState& s) { return s.coins.contains(ticker); });
  }
  std::filesystem::path inbox(const std::string& ticker) { return dir_.path() / "inbox" / (ticker + ".md"); }

  base::VirtualClock clock_{testing::day_ms("2025-06-01")};
  fakes::TempDir dir_{"tw_scan_"};
  fakes::CoinGeckoFake gecko_;
  std::shared_ptr<ProgressHost> host_;
  std::shared_ptr<Net> net_;
  std::shared_ptr<market::Market> market_;
  std::shared_ptr<unlocks::Unlocks> calendar_;
  std::shared_ptr<Docs> docs_;
};

// With the flag already set, run refuses and leaves it set for the scan that owns it.
TEST_F(ScanTest, RunRefusesAnotherStepAndASecondScan) {
  EXPECT_EQ(run(scan(), "read").error().message, "unknown step");
  docs_->busy().store(true);
  EXPECT_EQ(run(scan(), "find").error().message, "a scan is already running");
  EXPECT_TRUE(docs_->busy().load()) << "the running scan keeps its flag";
}

// No ticks gives kNoPrices; a tick with no market rows gives kNoGeckoAnswer, and neither adds a
// coin.
TEST_F(ScanTest, WithoutPricesOrCoinGeckoTheScanEndsWithItsError) {
  EXPECT_EQ(find(), std::unexpected(std::string(kNoPrices)));
  tick("ABCUSDT", 1.0);
  EXPECT_EQ(find(), std::unexpected(std::string(kNoGeckoAnswer))) << "no market rows";
  EXPECT_FALSE(has("ABC")) << "nothing of the state changes";
}

TEST_F(ScanTest, MatchesEachCoinToItsMarketRowByTickerAndPrice) {
  // Both tickers give coin PEPE; the shorter symbol, PEPEUSDT, and its price are kept.
  tick("PEPEUSDT", 0.00001);
  tick("1000PEPEUSDT", 0.0101);
  market("pepe", "pepe", 0.00001, 5e9);
  tick("LOWUSDT", 0.00010);
  market("low-in", "low", 0.00016, 1e6);  // 0.625: inside the band
  tick("OUTUSDT", 0.00010);
  market("out", "out", 0.00017, 1e6);  // 0.588: outside
  tick("CAPUSDT", 1.0);
  market("cap-small", "cap", 1.0, 1e6);
  market("cap-big", "cap", 1.0, 9e6);
  tick("EQUUSDT", 1.0);
  market("equ-a", "equ", 1.0, 2e6);
  market("equ-b", "equ", 1.0, 2e6);  // the later row of the list
  tick("FULUSDT", 1.0);
  // ALM has no coin entry in the fake, so its lookup answers 404 and that text becomes its note.
  market("ful", "ful", 1.0, 3e6, 98'000'000, 100'000'000);
  tick("ALMUSDT", 1.0);
  market("alm", "alm", 1.0, 3e6, 97'990'000, 100'000'000);
  ASSERT_TRUE(find());

  EXPECT_EQ(coin("PEPE").symbol, "PEPEUSDT");
  EXPECT_EQ(coin("PEPE").gecko, "pepe");
  EXPECT_EQ(coin("LOW").gecko, "low-in");
  EXPECT_EQ(coin("OUT").stage, "no_gecko");
  EXPECT_EQ(coin("OUT").note, "not found on CoinGecko (or a different coin with the same ticker)");
  EXPECT_DOUBLE_EQ(coin("OUT").price, 0.00010);
  EXPECT_EQ(coin("CAP").gecko, "cap-big");
  EXPECT_EQ(coin("EQU").gecko, "equ-b");
  EXPECT_EQ(coin("FUL").stage, "full");
  EXPECT_EQ(coin("FUL").note, "98% of the supply already circulates");
  EXPECT_NE(coin("ALM").stage, "full");
  EXPECT_EQ(coin("ALM").note, "CoinGecko: HTTP 404 Not Found") << "looked up, as queued coins are";
}

TEST_F(ScanTest, AUserPageKeepsAFullCoinQueued) {
  tick("FULUSDT", 1.0);
  // The user's page brings the coin to "docs" even though 98% of its supply circulates.
  market("ful", "ful", 1.0, 3e6, 98'000'000, 100'000'000);
  docs_->with_state([](DocsState& s) {
    s.coins["FUL"].coin = "FUL";
    s.coins["FUL"].user_urls = {"https://ful.example/tokenomics"};
  });
  net_->page("https://ful.example/tokenomics", kTokenomics);
  ASSERT_TRUE(find());
  EXPECT_EQ(coin("FUL").stage, "docs");
  EXPECT_TRUE(std::filesystem::exists(inbox("FUL")));
}

TEST_F(ScanTest, TheMarketListEndsOnAShortPageOrAfterPageEight) {
  tick("ABCUSDT", 1.0);
  // 249 rows plus abc fill page one exactly; page two comes back empty and ends the list, so two
  // requests.
  for (int i = 0; i < 249; ++i) market("c" + std::to_string(i), "c" + std::to_string(i), 1.0, 1e9 - i);
  market("abc", "abc", 1.0, 1.0);
  ASSERT_TRUE(find());
  EXPECT_EQ(gecko_.market_requests(), 2u) << "250 rows, then a short page";
  EXPECT_EQ(coin("ABC").gecko, "abc");

  // With 2,100 rows the eight full pages stop at 2,000; abc has the smallest cap, so it falls
  // outside.
  for (int i = 250; i < 2'100; ++i) market("c" + std::to_string(i), "c" + std::to_string(i), 1.0, 1e9 - i);
  ASSERT_TRUE(find());
  EXPECT_EQ(gecko_.market_requests(), 2u + 8u);
  EXPECT_EQ(coin("ABC").stage, "no_gecko") << "its row lies past the 2,000 read";
}

TEST_F(ScanTest, ThreeTooManyRequestsAnswersGiveUp) {
  gecko_.set_too_many_requests(true);
  http::C client(net_, net::Reach::loopback_only);
  std::optional<std::expected<nlohmann::json, std::string>> out;
  auto task = host_->runtime().spawn(
      [](http::C& client, base::Clock& clock, std::string url, auto& out) -> net::Task<void> {
        out = co_await cg_get(client, clock, std::move(url));
      }(client, clock_, gecko_.base_url() + "/api/v3/coins/markets?page=1", out));
  // Each wait is checked to the millisecond: one ms short nothing returns, the last ms releases
  // the retry.
  for (int64_t wait : {65'000, 95'000, 125'000}) {
    ASSERT_TRUE(net::testing::eventually([&] { return clock_.pending() == 1; }));
    clock_.advance(wait - 1);
    EXPECT_FALSE(out.has_value());
    clock_.advance(1);
  }
  ASSERT_TRUE(net::testing::eventually([&] { return out.has_value(); }));
  EXPECT_EQ(*out, std::unexpected(std::string(kTooManyRequests)));
  EXPECT_EQ(gecko_.market_requests(), 3u);
}

TEST_F(ScanTest, TheScanTaskReportsEachStepThenItsSummaryAndClearsBusy) {
  tick("AAAUSDT", 1.0);
  tick("BBBUSDT", 1.0);
  market("aaa", "aaa", 1.0, 2e6);
  market("bbb", "bbb", 1.0, 1e6);
  auto& logs = Logs::get();
  ASSERT_TRUE(run(scan(), "find"));
  // Done once busy is cleared and the last progress seen has an empty phase, i.e. scan_task's
  // final report.
  ASSERT_TRUE(drive([&] { return !docs_->busy().load() && !host_->seen().empty() && host_->seen().back()["phase"] == ""; }));
  const std::string summary = "docs with a schedule found for 0 of 2 coins; 0 new or changed, saved for /read-unlocks";
  auto row = [](const nlohmann::json& p) {
    return p["phase"].get<std::string>() + "|" + std::to_string(p["done"].get<uint64_t>()) + "/" +
           std::to_string(p["total"].get<uint64_t>()) + "|" + p["coin"].get<std::string>() + "|" + p["note"].get<std::string>();
  };
  std::vector<std::string> seen;
  for (const auto& p : host_->seen()) seen.push_back(row(p));
  // Two coins, both without fetchable links (the fake has no coin entries), so none has documents
  // and the summary counts 0 of 2.
  EXPECT_EQ(seen, (std::vector<std::string>{"find|0/0||waiting for Binance prices",
                                            "find|0/2||reading CoinGecko's coin list (about 2 minutes)", "find|0/2|AAA|",
                                            "find|1/2|BBB|", "|0/0||" + summary}));
  EXPECT_EQ(logs.matching("INFO tarnwick::feeds::unlock_docs unlock docs: find: " + summary).size(), 1u);
}

TEST_F(ScanTest, AFailedScanIsLoggedAsAWarning) {
  auto& logs = Logs::get();
  ASSERT_TRUE(run(scan(), "find"));
  // No ticks, so the scan fails at once with kNoPrices.
  ASSERT_TRUE(drive([&] { return !docs_->busy().load(); }));
  EXPECT_EQ(logs.matching(std::string("WARN tarnwick::feeds::unlock_docs unlock docs: find: ") + std::string(kNoPrices)).size(), 1u);
  EXPECT_EQ(docs_->progress()["note"], kNoPrices);
}

TEST_F(ScanTest, AStopDuringACrawlFinishesThatCoin) {
  for (std::string t : {"AAA", "BBB"}) {
    tick(t + "USDT", 1.0);
    std::string id = t;
    std::ranges::transform(id, id.begin(), ::tolower);
    market(id, id, 1.0, 1e6);
    gecko_.add_coin_links(id, {"https://" + id + ".example/tokenomics"});
    net_->page("https://" + id + ".example/tokenomics", kTokenomics);
  }
  // The stop lands while AAA is crawled; the map orders AAA first, so the loop ends before BBB.
  net_->on_page = [this] { docs_->stop().store(true); };
  const Outcome out = find();
  EXPECT_EQ(out, Outcome("stopped: 1 of 1 coins have docs with a schedule, 1 saved for /read-unlocks"));
  EXPECT_EQ(coin("AAA").stage, "docs");
  EXPECT_TRUE(std::filesystem::exists(inbox("AAA")));
  EXPECT_EQ(coin("BBB").stage, "queued");
  EXPECT_EQ(docs_->with_state([](DocsState& s) { return s.last_find; }), 0) << "a stopped scan";
}

TEST_F(ScanTest, AReviewMadeDuringTheCrawlSurvivesTheWriteBack) {
  tick("AAAUSDT", 1.0);
  market("aaa", "aaa", 1.0, 1e6);
  gecko_.add_coin_links("aaa", {"https://aaa.example/tokenomics"});
  net_->page("https://aaa.example/tokenomics", kTokenomics);
  // The review lands mid-crawl; write_back does not touch tge, and the stage still moves to
  // "docs".
  net_->on_page = [this] {
    Review r;
    r.coin = "AAA";
    r.tge = "2025-03-01";
    ASSERT_TRUE(docs_->review(*host_, *calendar_, r));
  };
  ASSERT_TRUE(find());
  EXPECT_EQ(coin("AAA").tge, "2025-03-01");
  EXPECT_EQ(coin("AAA").stage, "docs");
  EXPECT_EQ(coin("AAA").links, std::vector<std::string>{"https://aaa.example/tokenomics"});
}

TEST_F(ScanTest, AChangedLaunchDateOfEqualLengthWritesTheInboxAgain) {
  tick("AAAUSDT", 1.0);
  market("aaa", "aaa", 1.0, 1e6);
  gecko_.add_coin_links("aaa", {"https://aaa.example/tokenomics"});
  net_->page("https://aaa.example/tokenomics", kTokenomics);
  docs_->with_state([](DocsState& s) {
    s.coins["AAA"].coin = "AAA";
    s.coins["AAA"].tge = "2025-03-01";
  });
  ASSERT_EQ(find(), Outcome("docs with a schedule found for 1 of 1 coins; 1 new or changed, saved for /read-unlocks"));
  // The outside reader read it.
  std::filesystem::remove(inbox("AAA"));
  // Marks the text as read, so the next scan finds the same hash and writes nothing.
  docs_->with_state([](DocsState& s) { s.coins["AAA"].read_hash = s.coins["AAA"].hash; });
  ASSERT_EQ(find(), Outcome("docs with a schedule found for 1 of 1 coins; 0 new or changed, saved for /read-unlocks"));
  EXPECT_FALSE(std::filesystem::exists(inbox("AAA")));

  // Same length, different date: the fingerprint includes the date's bytes, so the hash changes
  // and the inbox is written again.
  docs_->with_state([](DocsState& s) { s.coins["AAA"].tge = "2025-04-01"; });
  ASSERT_EQ(find(), Outcome("docs with a schedule found for 1 of 1 coins; 1 new or changed, saved for /read-unlocks"));
  EXPECT_TRUE(std::filesystem::exists(inbox("AAA")));
}

TEST_F(ScanTest, AChangedCoinGeckoIdDropsFreshLinks) {
  tick("AAAUSDT", 1.0);
  market("aaa-new", "aaa", 1.0, 1e6);
  gecko_.add_coin_links("aaa-new", {"https://new.example/"});
  // Links stamped now would stay fresh for 30 days, but the change of id to aaa-new clears them,
  // forcing one lookup.
  docs_->with_state([this](DocsState& s) {
    DocCoin& c = s.coins["AAA"];
    c.coin = "AAA";
    c.gecko = "aaa-old";
    c.links = {"https://old.example/"};
    c.links_at = clock_.now_ms();
  });
  ASSERT_TRUE(find());
  EXPECT_EQ(coin("AAA").links, std::vector<std::string>{"https://new.example/"});
  EXPECT_EQ(gecko_.server().request_count("/api/v3/coins/aaa-new"), 1u);
}

TEST(ScanPathSegment, EncodesEverythingButUnreservedCharacters) {
  // Unreserved characters pass through; "/", "?", "#" and space are each percent-encoded.
  EXPECT_EQ(path_segment("usd-coin_2.x~"), "usd-coin_2.x~");
  EXPECT_EQ(path_segment("a/../b?c#d e"), "a%2F..%2Fb%3Fc%23d%20e");
}

}  // namespace
}  // namespace tw::feeds::unlock_docs
