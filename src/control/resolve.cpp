/*
 * Maps a typed ticker to a Binance perpetual symbol, using the futures exchange information held
 * under a mutex and fetched again only once the kept list has gone stale. listed serves the stored
 * list or fetches a new one, and resolve tries the two candidate spellings against whatever listed
 * returns.
 */
#include "control/resolve.h"

#include "control/text.h"
#include "json/json.h"

namespace tw::control::resolve {

boost::asio::awaitable<std::shared_ptr<const Listing>> Resolver::listed(std::shared_ptr<fetch::Fetch> fetch,
                                                                        fetch::Context ctx, std::string futures_base) {
  {
    std::lock_guard lock(mutex_);
    // Whole seconds elapsed, at most keep - 1 s: still fresh (a clock that went back counts as fresh).
    if (stored_ && (clock_.steady_ms() - stored_->first) / 1000 < keep_ms_ / 1000) co_return stored_->second;
  }
  // The lock is not held across the fetch, so callers arriving together may each fetch; whichever
  // finishes last stores its list.
  auto info = co_await fetch->json(futures_base + "/fapi/v1/exchangeInfo", std::move(ctx));
  std::shared_ptr<const Listing> stored;
  if (info && info->is_object() && info->contains("symbols") && (*info)["symbols"].is_array()) {
    auto list = std::make_shared<Listing>();
    for (const auto& e : (*info)["symbols"]) {
      if (!e.is_object() || !e.contains("symbol") || !e["symbol"].is_string()) continue;
      const auto type = e.find("contractType");
      list->push_back({e["symbol"].get<std::string>(), type != e.end() && *type == "TRADIFI_PERPETUAL"});
    }
    if (!list->empty()) stored = std::move(list);
  }
  std::lock_guard lock(mutex_);
  // After a failed or empty fetch, stored_ keeps the earlier list for later calls, but this call
  // still returns null.
  if (stored) stored_ = std::make_pair(clock_.steady_ms(), stored);
  co_return stored;
}

boost::asio::awaitable<std::optional<std::string>> Resolver::resolve(std::shared_ptr<fetch::Fetch> fetch, fetch::Context ctx,
                                                                     std::string futures_base, std::string ticker,
                                                                     bool include_tradfi) {
  // Example: " btc" gives BTCUSDT, then 1000BTCUSDT. The first candidate listed wins even when
  // both are, and a skipped traditional match lets the next candidate still match.
  const std::string t = text::ascii_upper(text::trim(ticker));
  auto list = co_await listed(std::move(fetch), std::move(ctx), std::move(futures_base));
  if (!list) co_return std::nullopt;
  for (const std::string& candidate : {t + "USDT", "1000" + t + "USDT"})
    for (const auto& entry : *list)
      if (entry.symbol == candidate && (include_tradfi || !entry.tradfi)) co_return candidate;
  co_return std::nullopt;
}

}  // namespace tw::control::resolve
