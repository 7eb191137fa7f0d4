// Cancelling real tool jobs (the scanner and the analysis over a fetch that holds back chosen
// addresses): a cancelled job gets nothing more, whatever its body was doing, and its task ends.
#include "control/analysis_job.h"
#include "control/job_sink.h"
#include "control/jobs.h"
#include "control/test_fetch.h"
#include "control/tool_commands.h"
#include "net/runtime.h"
#include "net/semaphore.h"
#include "net/test_support.h"

#include <gtest/gtest.h>

namespace tw::control::jobs {
namespace {

using net::testing::eventually;
using nlohmann::json;

// Answers as a MapFetch does, except that addresses containing `held` wait for a permit of `gate`
// (an exchange that does not answer yet). The wait is abortable, as a network request is.
struct GatedFetch final : fetch::Fetch {
  testing::MapFetch answers;
  std::string held;
  net::Semaphore gate{0};

  net::Task<std::optional<nlohmann::json>> json(std::string url, fetch::Context ctx) override {
    if (!held.empty() && url.find(held) != std::string::npos) {
      net::Permit p = co_await gate.acquire();
      p.forget();
    }
    co_return co_await answers.json(std::move(url), std::move(ctx));
  }
  std::optional<std::string> budget_low(const fetch::Context&) override { return std::nullopt; }
};

json listing(std::vector<std::string> symbols) {
  json s = json::array();
  for (const auto& sym : symbols)
    s.push_back({{"symbol", sym}, {"status", "TRADING"}, {"contractType", "PERPETUAL"}, {"quoteAsset", "USDT"}});
  return {{"symbols", s}};
}

struct CancelTest : ::testing::Test {
  base::VirtualClock clock;
  std::shared_ptr<GatedFetch> fetch = std::make_shared<GatedFetch>();
  std::mutex events_mutex;
  std::vector<json> events;
  net::Runtime rt;
  std::shared_ptr<Jobs> jobs;

  CancelTest() {
    JobBodies bodies;
    bodies.scan = scan_job;
    bodies.analysis = analyze_one;
    auto sink = [this](std::string_view name, const json& payload) {
      std::lock_guard lock(events_mutex);
      if (name == "job") events.push_back(payload);
    };
    jobs = Jobs::with_keep(fetch, sink, rt, std::move(bodies), {}, clock, testing::kTestOrigins);
    auto& a = fetch->answers;
    a.on("/fapi/v1/exchangeInfo", listing({"AAAUSDT", "BBBUSDT", "CCCUSDT"}));
    a.on("/fapi/v1/ticker/24hr", json::array({{{"symbol", "AAAUSDT"}, {"lastPrice", "2"}, {"quoteVolume", "9e9"}},
                                              {{"symbol", "BBBUSDT"}, {"lastPrice", "2"}, {"quoteVolume", "9e9"}},
                                              {{"symbol", "CCCUSDT"}, {"lastPrice", "2"}, {"quoteVolume", "9e9"}}}));
    a.on("/fapi/v1/ticker/24hr", json{{"symbol", "AAAUSDT"}, {"lastPrice", "2"}, {"quoteVolume", "9e9"}}, "symbol=");
    a.on("/futures/data/globalLongShortAccountRatio", json::array({{{"longShortRatio", "0.5"}}}));
    a.on("/futures/data/topLongShortPositionRatio", json::array({{{"longShortRatio", "1.5"}}}));
  }
  ~CancelTest() override { fetch->gate.add_permits(10'000); }

  std::vector<json> events_of(const std::string& id) {
    std::lock_guard lock(events_mutex);
    std::vector<json> out;
    for (const auto& e : events)
      if (e["job_id"] == id) out.push_back(e);
    return out;
  }

  // Cancels `id` while its body waits at the gate, then lets every held request answer: nothing of
  // the job may change after the cancel, and its task must end.
  void cancel_mid_way(const std::string& id) {
    ASSERT_TRUE(eventually([&] { return fetch->gate.waiting() > 0; })) << "the job never reached the gate";
    ASSERT_EQ(jobs->cancel(id), JobState::cancelled);
    const json after_cancel = jobs->get(id)->snapshot();
    const size_t events_after_cancel = events_of(id).size();
    fetch->gate.add_permits(10'000);
    ASSERT_TRUE(eventually([&] { return rt.tasks_running() == 0; })) << "the cancelled job's task runs on";
    EXPECT_EQ(jobs->get(id)->snapshot(), after_cancel);
    EXPECT_EQ(events_of(id).size(), events_after_cancel);
    EXPECT_EQ(events_of(id).back()["state"], "cancelled");
  }
};

TEST_F(CancelTest, AScanCancelledWhileItsSymbolsAreCheckedGetsNoFurtherItem) {
  fetch->held = "/futures/data/";
  const auto [id, running] = jobs->start_scan(*parse_scan(std::vector<std::string>{"divergence"}, 0));
  ASSERT_FALSE(running);
  cancel_mid_way(id);
  EXPECT_TRUE(jobs->get(id)->snapshot()["results"].empty());
  // The scan is over: the next start is a new scan, not the cancelled one "still running".
  EXPECT_FALSE(jobs->start_scan(*parse_scan(std::nullopt, 0)).second);
}

TEST_F(CancelTest, AScanCancelledWhileItsMarketListsLoadIsNotTakenForAQuietMarket) {
  fetch->held = "/fapi/v1/premiumIndex";
  const auto [id, running] = jobs->start_scan(*parse_scan(std::nullopt, 0));
  cancel_mid_way(id);
  EXPECT_EQ(jobs->get(id)->snapshot()["progress"]["total"], 0);
}

TEST_F(CancelTest, AnAnalysisCancelledMidTickerAddsNoCard) {
  // CoinGecko's entry is remembered, so nothing after the held request would notice the abort.
  analysis::coingecko_memo().put("aaa", clock.steady_ms(), json{{"market_cap", 1e9}});
  fetch->held = "/fapi/v1/premiumIndex";
  const std::string id = jobs->start_analysis({"AAA", "BBB"}, {});
  cancel_mid_way(id);
  const json snap = jobs->get(id)->snapshot();
  EXPECT_TRUE(snap["results"].empty()) << snap["results"];
  EXPECT_EQ(snap["progress"]["done"], 0);
}

}  // namespace
}  // namespace tw::control::jobs
