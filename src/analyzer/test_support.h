// What this module's network tests share: a scripted wire that answers each address with a test's
// function and records every address asked and when, and a driver for the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analyzer/net.h"
#include "base/clock.h"
#include "base/num.h"
#include "json/json.h"

namespace tw::analyzer::testing {

// The value of one query parameter of an address ("" when absent).
inline std::string param(const std::string& url, const std::string& key) {
  const size_t q = url.find('?');
  if (q == std::string::npos) return "";
  size_t at = q + 1;
  while (at < url.size()) {
    size_t amp = url.find('&', at);
    if (amp == std::string::npos) amp = url.size();
    const std::string pair = url.substr(at, amp - at);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key) return eq == std::string::npos ? "" : pair.substr(eq + 1);
    at = amp + 1;
  }
  return "";
}

inline int64_t param_i64(const std::string& url, const std::string& key) {
  return base::parse_i64(param(url, key)).value_or(-1);
}

// The path of an address after its origin ("/fapi/v1/klines").
inline std::string path_of(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  const size_t q = url.find('?');
  if (slash == std::string::npos) return "";
  return url.substr(slash, q == std::string::npos ? std::string::npos : q - slash);
}

class Script {
 public:
  using Answer = std::function<Result<nlohmann::json>(const std::string& url)>;

  explicit Script(base::Clock& clock, Answer answer = {}) : clock_(clock), answer_(std::move(answer)) {}

  void answer_with(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }

  Result<nlohmann::json> take(const std::string& url) {
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      urls_.push_back(url);
      times_.push_back(clock_.steady_ms());
      answer = answer_;
    }
    return answer ? answer(url) : Result<nlohmann::json>(nlohmann::json::array());
  }

  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  // The addresses asked under one path.
  std::vector<std::string> urls(const std::string& path) const {
    std::vector<std::string> out;
    for (const auto& u : urls())
      if (path_of(u) == path) out.push_back(u);
    return out;
  }
  std::vector<int64_t> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  base::Clock& clock_;
  mutable std::mutex mutex_;
  Answer answer_;
  std::vector<std::string> urls_;
  std::vector<int64_t> times_;
};

inline net::Task<Result<nlohmann::json>> scripted_fetch(std::shared_ptr<Script> script, std::string url) {
  co_return script->take(url);
}

inline Wire scripted_wire(std::shared_ptr<Script> script, std::function<std::optional<std::string>()> budget_low = {}) {
  Wire w;
  w.fetch = [script](std::string url) { return scripted_fetch(script, std::move(url)); };
  w.budget_low = std::move(budget_low);
  w.futures_base = "https://fapi.test";
  w.spot_base = "https://api.test";
  return w;
}

// Moves a virtual clock forward in steps while `ended()` is false, each step once a task sleeps on it.
inline bool drive(base::VirtualClock& clock, const std::function<bool()>& ended, int64_t step_ms = 100,
                  std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (clock.pending() > 0) clock.advance(step_ms);
    else std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// A kline row of the recorded shape.
inline nlohmann::json kline_row(int64_t t, double low, double high) {
  const auto s = [](double v) { return base::shortest_decimal(v); };
  return nlohmann::json::array({t, s(low), s(high), s(low), s(high), "2.5", t + 59'999, "250.0", 7, "1.25", "125.0", "0"});
}

}  // namespace tw::analyzer::testing
