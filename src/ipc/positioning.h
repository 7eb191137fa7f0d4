// The net-positioning and funding panes' data, fetched from Binance through the shared gateway at
// foreground priority and kept five minutes in the hub's reply cache.
//
// positioning_series: Binance's long/short ratio history of three kinds (global accounts, top-trader
// accounts, top-trader positions), paged back up to 12 pages of 500 each. A kind whose request fails
// just has fewer points; the reply never fails on the venue's side.
//
// funding_curve: Binance's five-minute premium-index bars (up to 7 pages of 1,500) turned into a
// rolling eight-hour estimate of the funding rate, in percent. Any failed page fails the call, and
// nothing is cached then.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/json.h"
#include "net/runtime.h"

namespace tw::hub {
class Hub;
}

namespace tw::ipc {

struct PositioningConfig {
  PositioningConfig();  // the base address from the endpoint "binance.fapi"

  std::string binance_base;
  int64_t fresh_ms = 299'999;                // a cached reply at most this old is answered as it is
  int64_t lookback_ms = 2'505'600'000;       // 29 days: how far back positioning pages go
  int positioning_pages = 12;
  int premium_pages = 7;
};

inline constexpr std::array<std::string_view, 3> kPositioningKinds = {
    "globalLongShortAccountRatio", "topLongShortAccountRatio", "topLongShortPositionRatio"};
inline constexpr double kPositioningWeight = 1;
inline constexpr double kPremiumWeight = 10;
inline constexpr size_t kPositioningPage = 500;
inline constexpr size_t kPremiumPage = 1'000;  // a page this full asks for an older one
inline constexpr size_t kFundingWindow = 96;    // five-minute bars in eight hours

// The period text and minutes of a chart timeframe: "5m" up to 14 minutes, then "15m", "30m", "1h",
// "2h", "4h", "6h", "12h", "1d".
std::pair<std::string_view, int64_t> positioning_period(int64_t tf_min);

// {"period_ms", "rows": [[t, global, top accounts, top positions], ...]}
net::Task<Result<nlohmann::json>> positioning_series(std::shared_ptr<hub::Hub> hub, std::string symbol, int64_t tf_min,
                                                     std::optional<int64_t> from, PositioningConfig config = {});
// [[t, funding percent], ...]
net::Task<Result<nlohmann::json>> funding_curve(std::shared_ptr<hub::Hub> hub, std::string symbol,
                                                PositioningConfig config = {});

// The funding estimate of premium-index closes (open time, close), ascending with one point per open
// time: from the 96th point on, the mean of the last 96 closes plus the interest part clamped to
// +-0.05 %, in percent.
nlohmann::json funding_points(const std::vector<std::pair<int64_t, double>>& closes);

}  // namespace tw::ipc
