// The document scan: the coins with a Binance perpetual that the emissions dataset does not cover,
// each matched to its CoinGecko market row by ticker and price, its project links asked of CoinGecko
// (kept 30 days), its site crawled, and one inbox file written per coin whose saved text changed.
// One scan at a time, as a task on the host's run time; a stop is honoured between coins.
//
// CoinGecko is asked politely: 13 s between market pages, 7 s after every coin lookup, and its
// "too many requests" answers waited out (65, 95 and 125 s). No lock is held across a request or a
// sleep, so the reader's commands keep working while a scan runs.
#pragma once

#include "base/clock.h"
#include "base/error.h"
#include "feeds/fwd.h"
#include "feeds/unlock_docs/client.h"
#include "feeds/unlock_docs/docs.h"
#include "json/json.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tw::feeds::unlocks {
class Unlocks;
}

namespace tw::feeds::unlock_docs {

inline constexpr int kPrimedChecks = 120;
inline constexpr int64_t kPrimedCheckMs = 500;
inline constexpr int kMarketPages = 8;
inline constexpr size_t kMarketPageRows = 250;
inline constexpr int64_t kMarketPauseMs = 13'000;
inline constexpr int64_t kLookupPauseMs = 7'000;
inline constexpr int64_t kLinksFreshMs = 2'592'000'000;
inline constexpr size_t kMaxLinks = 4;

inline constexpr std::string_view kNoPrices = "no Binance futures prices yet, try again in a minute";
inline constexpr std::string_view kNoGeckoAnswer = "CoinGecko did not answer, try again in a few minutes";
inline constexpr std::string_view kTooManyRequests = "CoinGecko kept saying \"too many requests\"";

// What one scan works with. `client` holds the reason when the reader's client could not be set up;
// every request of the scan then fails with it.
struct Scan {
  std::shared_ptr<Host> host;
  std::shared_ptr<market::Market> market;
  std::shared_ptr<unlocks::Unlocks> calendar;
  std::shared_ptr<Docs> docs;
  std::expected<std::shared_ptr<http::C>, std::string> client;
  std::string gecko_base;  // ".../api/v3"
};

// CoinGecko's API base from the endpoints document ("coingecko"), with "/api/v3".
std::string gecko_base();

// Starts the scan task for `step` ("find" is the only one): "unknown step", "a scan is already
// running", or success at once.
Result<void> run(Scan scan, std::string step);

// The whole scan: its summary, or the error that ended it.
boost::asio::awaitable<std::expected<std::string, std::string>> find(Scan& scan);

// One CoinGecko GET: its JSON, or the error text (a transport error at once; 429 waited out up to
// three times; another status as "CoinGecko: HTTP 404 Not Found").
boost::asio::awaitable<std::expected<nlohmann::json, std::string>> cg_get(http::C& client, base::Clock& clock,
                                                                        std::string url);

// `id` as one path segment: everything but letters, digits and "-._~" percent-encoded.
std::string path_segment(std::string_view id);

}  // namespace tw::feeds::unlock_docs
