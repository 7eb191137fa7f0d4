// What the calendar's tests share: a scripted dataset client, a scripted Binance fetch that records
// what it was asked, and small event builders.
#pragma once

#include "feeds/test_support.h"
#include "feeds/unlocks/calendar.h"
#include "feeds/unlocks/event.h"
#include "json/json.h"
#include "net/http.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tw::feeds::unlocks::testing {

using feeds::testing::eventually;
using feeds::testing::TestHost;

// Answers each request with the next scripted result; the last one repeats.
class ScriptedHttp final : public net::HttpClient {
 public:
  // Replaces any remaining answers; requests already recorded are kept.
  void script(std::vector<Result<net::HttpResponse>> answers) {
    std::lock_guard lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
  }
  boost::asio::awaitable<Result<net::HttpResponse>> request(net::HttpRequest request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    // Without a script every request fails, yet it is still recorded.
    if (answers_.empty()) co_return fail("no answer scripted");
    Result<net::HttpResponse> out = answers_.front();
    // The last answer is never popped, so it repeats for every later request.
    if (answers_.size() > 1) answers_.pop_front();
    co_return out;
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  std::vector<net::HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  static Result<net::HttpResponse> ok(const nlohmann::json& body) {
    net::HttpResponse r;
    r.status = 200;
    r.body = body.dump();
    return r;
  }
  // A response with the given status and a body that is not JSON.
  static Result<net::HttpResponse> status(int code) {
    net::HttpResponse r;
    r.status = code;
    r.body = "down";
    return r;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Result<net::HttpResponse>> answers_;
  std::vector<net::HttpRequest> requests_;
};

// The Binance side: answers through `answer` (an empty daily candle by default) and records each
// address with its priority.
class ScriptedFetch {
 public:
  // One 12-field daily candle opening at time 0.
  std::function<Result<nlohmann::json>(const std::string& url)> answer = [](const std::string&) {
    return Result<nlohmann::json>(nlohmann::json::parse(R"([[0,"1.5","2","1","1.8","10",0,"0",0,"0","0","0"]])"));
  };

  // The returned fetch holds `this`, so this ScriptedFetch must outlive every use of it.
  Fetch fetch() {
    return [this](std::string url, reliability::Prio prio) -> boost::asio::awaitable<Result<nlohmann::json>> {
      return respond(this, std::move(url), prio);
    };
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  std::vector<reliability::Prio> prios() const {
    std::lock_guard lock(mutex_);
    return prios_;
  }

 private:
  // The request is recorded under the lock, and the lock is released before `answer` runs, so
  // `answer` may itself call urls() or prios().
  static boost::asio::awaitable<Result<nlohmann::json>> respond(ScriptedFetch* self, std::string url,
                                                                reliability::Prio prio) {
    {
      std::lock_guard lock(self->mutex_);
      self->urls_.push_back(url);
      self->prios_.push_back(prio);
    }
    co_return self->answer(url);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
  std::vector<reliability::Prio> prios_;
};

// Builds a project named "<coin> project" with the given price and a circulating supply of 1000,
// the figures the view tests read back. The event is a cliff of `tokens` to Team insiders.
inline Event dataset_event(std::string slug, std::string coin, int64_t ts, double tokens = 100, double price = 1) {
  Project p{slug, coin, coin + " project", slug + "-gecko", price, 1000};
  return cliff_event(p, ts, {{"Team", "insiders", tokens}});
}

// One Investors allocation holding all `tokens`.
inline Manual manual_entry(std::string id, std::string coin, int64_t ts, double tokens = 50) {
  Manual m;
  m.id = std::move(id);
  m.coin = std::move(coin);
  m.ts = ts;
  m.tokens = tokens;
  m.allocs = {{"Investors", "privateSale", tokens}};
  return m;
}

}  // namespace tw::feeds::unlocks::testing
