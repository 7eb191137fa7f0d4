// Which Binance perpetual a typed ticker means: T + "USDT", else "1000" + T + "USDT" (the coins Binance
// lists per thousand), looked up in the futures exchange information. The list is kept for 30
// minutes and shared by every analysis; a failed or empty fetch keeps the older list.
#pragma once

#include "base/clock.h"
#include "control/fetch.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::control::resolve {

struct Listed {
  std::string symbol;
  bool tradfi = false;  // a perpetual on a traditional underlying
};
using Listing = std::vector<Listed>;

class Resolver {
 public:
  explicit Resolver(base::Clock& clock = base::system_clock(), int64_t keep_ms = 1'800'000) : clock_(clock), keep_ms_(keep_ms) {}

  boost::asio::awaitable<std::shared_ptr<const Listing>> listed(std::shared_ptr<fetch::Fetch> fetch, fetch::Context ctx,
                                                                std::string futures_base);
  // The first candidate listed (traditional ones passed over unless `include_tradfi`), or nothing.
  boost::asio::awaitable<std::optional<std::string>> resolve(std::shared_ptr<fetch::Fetch> fetch, fetch::Context ctx,
                                                             std::string futures_base, std::string ticker,
                                                             bool include_tradfi);

 private:
  base::Clock& clock_;
  const int64_t keep_ms_;
  std::mutex mutex_;
  std::optional<std::pair<int64_t, std::shared_ptr<const Listing>>> stored_;
};

}  // namespace tw::control::resolve
