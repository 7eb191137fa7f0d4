// The analysis job: one card per typed ticker, strictly one ticker after another. Per ticker the
// perpetual is found (or taken as T + "USDT"), its Binance figures, technicals and weekly volume and
// its CoinGecko market entry are gathered at once, then the ratios, score, flags and texts follow.
// No source failure fails a ticker or the job: a source that gives nothing leaves its fields absent
// and adds a warning. Failure items: "invalid ticker", and a ticker that resolves to nothing at all
// (no perpetual in the listing, no spot or futures ticker, and a CoinGecko search that answered with no
// coin), which is refused rather than scored. A cancelled job gets no further result.
#pragma once

#include "base/clock.h"
#include "control/analysis_data.h"
#include "control/binance_figures.h"
#include "control/jobs.h"
#include "json/json.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tw::control::analysis {

// CoinGecko market entries by lower-cased ticker, each used for 600 s.
class CoinGeckoMemo {
 public:
  explicit CoinGeckoMemo(int64_t keep_ms = 600'000) : keep_ms_(keep_ms) {}
  std::optional<nlohmann::json> find(const std::string& key, int64_t now_ms);
  void put(const std::string& key, int64_t now_ms, nlohmann::json entry);

 private:
  const int64_t keep_ms_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::pair<int64_t, nlohmann::json>> entries_;
};
// The process's memo.
CoinGeckoMemo& coingecko_memo();

// What a gathering needs besides the fetch.
struct Sources {
  std::shared_ptr<fetch::Fetch> fetch;
  fetch::Context ctx;
  fetch::Origins origins;
  base::Clock* clock = &base::system_clock();
  CoinGeckoMemo* memo = &coingecko_memo();
};

// 1 to 32 ASCII letters and digits.
bool valid_ticker(std::string_view ticker);
// encodeURIComponent: letters, digits and - _ . ! ~ * ' ( ) pass, every other byte is %XX.
std::string encode_component(std::string_view text);
// The ticker trimmed, upper-cased, with "USDT" after it.
std::string resolve_symbol(std::string_view ticker);
// Every present field of the Binance figures (0 to 19), funding_flip and ratio_extreme, from `from`.
void merge(Data& into, const Data& from);
void apply_coingecko(Data& d, const nlohmann::json& entry);

// The ticker's market entry and the warnings of its search; `unknown`, when given, is set when the
// search answered and listed no coin at all.
boost::asio::awaitable<std::pair<std::optional<nlohmann::json>, std::vector<std::string>>> coingecko_entry(
    Sources s, std::string ticker, bool* unknown = nullptr);
boost::asio::awaitable<Data> analyze_symbol(Sources s, std::string ticker, std::string symbol);
boost::asio::awaitable<Data> analyze_ticker(Sources s, std::string ticker);

}  // namespace tw::control::analysis

namespace tw::control::jobs {

// The error of a ticker that names no market and no coin.
inline constexpr std::string_view kNoSuchTicker = "no Binance market and no CoinGecko coin by this name";

// The registry's analysis body.
net::Task<void> analyze_one(std::vector<std::string> tickers, AnalysisOptions options, std::shared_ptr<Job> job, Env env,
                            fetch::Context ctx);

}  // namespace tw::control::jobs
