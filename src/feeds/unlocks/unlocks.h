// The token-unlock calendar: every known unlock from three sources, merged on every read (the
// emissions dataset's cliff unlocks, the user's own entries, and the unlocks read from projects'
// documents), the daily opens of recent unlock days, and the status the page shows with it.
//
// Every member has its own lock, held only to copy or replace it. Lock order: `opens` before the
// rest (the opens pass collects its candidates through all() while it holds `opens`); all() releases
// `events` before it takes `manual`, and takes `docs` while it holds `manual`.
#pragma once

#include "base/error.h"
#include "feeds/unlocks/bounded_cache.h"
#include "feeds/unlocks/event.h"
#include "feeds/unlocks/series.h"
#include "base/time_units.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tw::store {
class Db;
}
namespace tw::feeds {
class Host;
}

namespace tw::feeds::unlocks {

struct ViewSources;

inline constexpr std::string_view kCacheKey = "unlocks_cache";
inline constexpr std::string_view kOpensKey = "unlocks_opens";
inline constexpr std::string_view kManualKey = "unlocks_manual";

inline constexpr std::string_view kLoadingNote = "loading DefiLlama's unlock data";
inline constexpr std::string_view kStoredNote = "from the last download";

using base::kDayMs;

// The bounds of the views' window and market caches; the entry written longest ago goes first.
inline constexpr size_t kMaxWindows = 2'000;
inline constexpr size_t kMaxMarkets = 500;

struct Status {
  bool ok = false;
  std::string note;
  friend bool operator==(const Status&, const Status&) = default;
};

// Open key -> the opening price of that UTC day's daily candle.
using Opens = std::map<std::string, double, std::less<>>;

// The start of the UTC day of a time, also before 1970.
int64_t day_start(int64_t ts);
// "{symbol}:{day start ms}".
std::string open_key(std::string_view symbol, int64_t ts);

// The calendar event of a user's entry; `dataset` lends the slug, name, CoinGecko id and supply of the
// first dataset event of the same coin.
Event manual_event(const Manual& entry, const std::vector<Event>& dataset);

class Unlocks {
 public:
  Unlocks() = default;
  // Built from what is stored ("unlocks_cache", "unlocks_opens", "unlocks_manual"); text that cannot
  // be read counts as absent. A cache of another format keeps its events but counts as never fetched.
  // `docs`: the document reader's approved unlocks as stored.
  static std::shared_ptr<Unlocks> from_store(store::Db& db, std::vector<DocsEntry> docs = {});

  // Every unlock, by time; at equal times dataset events, then manual, then document-derived ones.
  // A document-derived unlock of a coin that has a manual entry or dataset unlocks is left out.
  std::vector<Event> all() const;
  // The coins of the dataset's events.
  std::set<std::string, std::less<>> llama_coins() const;
  // Replaces the document-derived unlocks, then emits "unlocks" {}.
  void set_docs(Host& host, std::vector<DocsEntry> docs);

  std::vector<Event> events() const;
  int64_t fetched() const;
  // A successful download: the events first, then the time (readers may see the new events with the
  // old time for a moment, never the reverse).
  void set_dataset(std::vector<Event> events, int64_t fetched);

  Status status() const;
  void set_status(bool ok, std::string note);

  std::vector<Manual> manual() const;
  void set_manual(std::vector<Manual> list);

  Opens opens() const;
  // Runs `fn` with the opens locked (see the lock order above).
  template <class F>
  auto with_opens(F&& fn) {
    std::lock_guard lock(opens_mutex_);
    return fn(opens_);
  }

  // The per-coin and around-the-unlock views of the project `slug` (past.h; past.cpp): the coin view,
  // the market view, and a window of daily candles through the window cache (complete windows only).
  boost::asio::awaitable<Result<nlohmann::json>> coin(std::string slug, const ViewSources& src);
  boost::asio::awaitable<Result<nlohmann::json>> market(std::string slug, const ViewSources& src);
  boost::asio::awaitable<Candles> path(std::string symbol, int64_t start, int64_t days, const ViewSources& src);

 private:
  mutable std::mutex events_mutex_;
  std::vector<Event> events_;
  mutable std::mutex manual_mutex_;
  std::vector<Manual> manual_;
  mutable std::mutex docs_mutex_;
  std::vector<DocsEntry> docs_;
  mutable std::mutex fetched_mutex_;
  int64_t fetched_ = 0;
  mutable std::mutex status_mutex_;
  Status status_{false, std::string(kLoadingNote)};
  mutable std::mutex opens_mutex_;
  Opens opens_;
  // The views' caches, each with its own lock: "{symbol}:{start}" -> a complete window's candles;
  // symbol -> (time of building, market view).
  BoundedCache<Candles> windows_{kMaxWindows};
  BoundedCache<std::pair<int64_t, nlohmann::json>> markets_{kMaxMarkets};
};

}  // namespace tw::feeds::unlocks
