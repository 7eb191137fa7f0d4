// The five tasks that feed the news aggregator, each reading one source and handing its items to
// `publish` (news.h): the BWEnews stream and RSS list, the Tree of Alpha stream and public list, and the
// public Telegram channels. They re-read the settings as they go and never end; no failure stops one.
//
// The two streams share one loop: off while their switch is off (status "off", checked every 5 s);
// otherwise connect (15 s), send Tree of Alpha's "login KEY" when a key is set, report connected, and
// ping every 25 s, first at once. A ping tick that finds the settings changed or the switch off, an
// error, the end of the stream, or 60 s without any frame from the server (a pong counts; a ping we
// sent does not prove the link) drops the connection: status "reconnecting", then a wait of 1, 2, 4 ...
// 60 s, reset to 1 s by every connection that worked.
#pragma once

#include "feeds/fwd.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tw::feeds::news {

class News;

inline constexpr std::string_view kUserAgent = "Mozilla/5.0 (Macintosh) Tarnwick";
inline constexpr std::string_view kNoPosts = "no public posts (private channel or wrong name?)";
inline constexpr std::string_view kNoKeyNote = "no API key: polling the public list every minute";

// Addresses and periods; the defaults are the product's, tests shorten them.
struct SourcesConfig {
  SourcesConfig();  // the addresses from base::endpoint

  std::string bwe_ws;    // "bwenews.ws" + "/ws"
  std::string bwe_rss;   // "bwenews.rss" + "/"
  std::string tree_ws;   // "treeofalpha.ws" + "/ws"
  std::string tree_api;  // "treeofalpha.api" + "/api/news?limit=40"
  std::string tg_site;   // "telegram.site": previews at /s/NAME, posts at /NAME/N

  int64_t connect_timeout_ms = 15'000;
  int64_t keepalive_ms = 25'000;
  int64_t silence_ms = 60'000;
  int64_t off_check_ms = 5'000;
  int64_t first_wait_ms = 1'000;
  int64_t max_wait_ms = 60'000;
  int64_t rss_first_ms = 3'000;
  int64_t list_first_ms = 5'000;
  int64_t poll_every_ms = 60'000;
  int64_t tg_gap_ms = 1'500;
  int64_t tg_cycle_ms = 20'000;
  int64_t tg_busy_ms = 60'000;  // after a 429
  int64_t request_timeout_ms = 20'000;
  size_t max_body_bytes = 4u << 20;
  size_t max_ws_message_bytes = 1u << 20;
};

// The news HTTP client, created once (its user agent, no further headers); null when curl could not
// be set up, and then the polling sources report or skip their requests.
std::shared_ptr<net::HttpClient> news_http();

// Spawns the five tasks on the host's run time: Telegram, BWEnews stream, BWEnews RSS, Tree of Alpha
// stream, Tree of Alpha list.
void start_sources(const std::shared_ptr<Host>& host, const std::shared_ptr<market::Market>& market,
                   const std::shared_ptr<News>& news, const SourcesConfig& config,
                   std::shared_ptr<net::HttpClient> http);

using Http = std::shared_ptr<net::HttpClient>;
boost::asio::awaitable<void> bwe_ws(std::shared_ptr<Host> host, std::shared_ptr<market::Market> market,
                                    std::shared_ptr<News> news, SourcesConfig config);
boost::asio::awaitable<void> tree_ws(std::shared_ptr<Host> host, std::shared_ptr<market::Market> market,
                                     std::shared_ptr<News> news, SourcesConfig config);
boost::asio::awaitable<void> bwe_rss(std::shared_ptr<Host> host, std::shared_ptr<market::Market> market,
                                     std::shared_ptr<News> news, SourcesConfig config, Http http);
boost::asio::awaitable<void> tree_rest(std::shared_ptr<Host> host, std::shared_ptr<market::Market> market,
                                       std::shared_ptr<News> news, SourcesConfig config, Http http);
boost::asio::awaitable<void> telegram(std::shared_ptr<Host> host, std::shared_ptr<market::Market> market,
                                      std::shared_ptr<News> news, SourcesConfig config, Http http);

}  // namespace tw::feeds::news
