// The news aggregator: the settings, the de-duplication memory and the per-source status shared by the
// five source tasks (sources.h), and `publish`, the one way an item reaches the store and the page.
//
// The aggregator lives in a process-wide cell created on first use (by the news commands and by the
// history of the kind "news"); creating it reads "feeds_news", cleans the stored rows, seeds the
// memory, starts the sources and logs "overview news: started". It is never torn down.
#pragma once

#include "feeds/fwd.h"
#include "feeds/news/cfg.h"
#include "feeds/news/item.h"
#include "feeds/news/sources.h"
#include "feeds/news/tags.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tw::feeds::news {

inline constexpr size_t kSeenIds = 5000;
inline constexpr int64_t kSeedSpanMs = 2'592'000'000;  // the stored news of the last 30 days

struct Status {
  bool ok = false;
  std::string note;
  friend bool operator==(const Status&, const Status&) = default;
};

class News {
 public:
  explicit News(NewsCfg cfg);

  NewsCfg cfg() const;
  // Replaces the settings, then moves the generation on, so a task that reads the generation before
  // the settings never keeps old settings under a new generation.
  void set_cfg(NewsCfg cfg);
  uint64_t generation() const { return generation_.load(); }

  // True when the id is new (it is then remembered); the oldest of more than kSeenIds ids is forgotten.
  bool first_time(std::string_view id);
  void set_status(std::string key, bool ok, std::string note);
  std::map<std::string, Status> status() const;

 private:
  mutable std::mutex cfg_mutex_;
  NewsCfg cfg_;
  std::atomic<uint64_t> generation_{0};
  std::mutex seen_mutex_;
  std::unordered_set<std::string> seen_;
  std::deque<std::string> seen_order_;
  mutable std::mutex status_mutex_;
  std::map<std::string, Status> status_;
};

// The coin bases of the perpetuals the live market feed lists now (a fresh copy every call).
Bases bases(market::Market& market);

// Drops an item without a title or with an id seen before; tags its coins when it has none; stores it
// as a "news" row (first coin as its symbol) and pushes it as a "feed" event. The row is written on
// the blocking pool; an item whose row could not be stored is still pushed.
boost::asio::awaitable<void> publish(Host& host, News& news, const NewsItem& item, const Bases& bases,
                                     const std::vector<std::string>& hints);

// Deletes the stored rows of the retired Tree of Alpha origins and seeds the memory with the ids of the
// news of the last 30 days, oldest first (so the newest are the last to be forgotten). Blocks on the
// database.
void clean_and_seed(Host& host, News& news);

// What creating the cell does once it has the settings: clean and seed, then start the five sources.
void start(const std::shared_ptr<Host>& host, const std::shared_ptr<market::Market>& market,
           const std::shared_ptr<News>& news, const SourcesConfig& config, bool with_sources);

// The news cell.
class NewsCell {
 public:
  explicit NewsCell(SourcesConfig config = {}, bool start_sources = true);

  // The aggregator, created (market feed first, then clean, seed and the sources) by the first caller.
  std::shared_ptr<News> get(Cells& cells, const std::shared_ptr<Host>& host);
  std::shared_ptr<News> if_created() const;

 private:
  SourcesConfig config_;
  bool start_sources_;
  std::once_flag once_;
  mutable std::mutex mutex_;
  std::shared_ptr<News> news_;
};

NewsCell& process_news_cell();

// The command "feeds_news_get": the settings (key masked) and "status" {key: {"ok", "note"}}.
nlohmann::json news_cfg_get(Cells& cells, NewsCell& cell, const std::shared_ptr<Host>& host);
// The command "feeds_news_set": reads `cfg` (refusing what cannot be read), drops channels with a blank
// name, keeps the stored key when the mask comes back, stores and applies; answers as the get.
Result<nlohmann::json> news_cfg_set(Cells& cells, NewsCell& cell, const std::shared_ptr<Host>& host,
                                    const nlohmann::json& cfg);

}  // namespace tw::feeds::news
