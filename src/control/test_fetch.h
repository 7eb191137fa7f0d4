// A Fetch for this module's tests: answers by the path of an address (and, when given, a query
// text it must contain), counts what was asked, and reports a budget that a test can set low.
#pragma once

#include "control/fetch.h"
#include "json/json.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::control::testing {

inline const fetch::Origins kTestOrigins{"https://fapi.binance.com", "https://api.binance.com", "https://api.coingecko.com"};

class MapFetch final : public fetch::Fetch {
 public:
  // Answers `value` for addresses of `path` whose query contains `query_part`; later rules win.
  void on(std::string path, nlohmann::json value, std::string query_part = {}) {
    std::lock_guard lock(mutex_);
    rules_.push_back({std::move(path), std::move(query_part), std::move(value)});
  }
  boost::asio::awaitable<std::optional<nlohmann::json>> json(std::string url, fetch::Context) override {
    std::optional<nlohmann::json> out;
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(url);
      const size_t q = url.find('?');
      const std::string head = url.substr(0, q);
      const std::string query = q == std::string::npos ? "" : url.substr(q + 1);
      for (auto it = rules_.rbegin(); it != rules_.rend(); ++it)
        if (head.ends_with(it->path) && query.find(it->query_part) != std::string::npos) {
          out = it->value;
          break;
        }
    }
    co_return out;
  }
  std::optional<std::string> budget_low(const fetch::Context&) override {
    if (low_checks > 0) {
      --low_checks;
      return "weight";
    }
    return std::nullopt;
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  size_t count(std::string_view part) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& u : asked_) n += u.find(part) != std::string::npos;
    return n;
  }

  // The next this many budget checks answer low.
  std::atomic<int> low_checks{0};

 private:
  struct Rule {
    std::string path, query_part;
    nlohmann::json value;
  };
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::vector<std::string> asked_;
};

}  // namespace tw::control::testing
