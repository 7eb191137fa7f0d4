/*
 * Runs the five long-lived coroutines that pull news from their sources and hand each item, with
 * its coin hints and the market's current bases, to publish. The two WebSocket streams share
 * stream_loop, set up by a Stream record that names the status key, the settings switch (a pointer
 * to a NewsCfg member), whether to log in, and the handler for each message. The RSS, Tree list
 * and Telegram tasks are timed polls through one shared HTTP client. Each task re-reads the
 * settings from News every round and reports its status through set_status.
 */
#include "feeds/news/sources.h"

#include "base/clock.h"
#include "base/endpoints.h"
#include "base/log.h"
#include "feeds/host.h"
#include "feeds/news/news.h"
#include "feeds/news/parse.h"
#include "feeds/news/text.h"
#include "json/json.h"
#include "net/http_client.h"
#include "net/runtime.h"
#include "net/sleep.h"
#include "net/ws_client.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <map>

namespace asio = boost::asio;

namespace tw::feeds::news {

namespace {

constexpr std::string_view kLog = "tarnwick::feeds::news";

// One shared empty hint list for the sources whose messages name no coins.
const std::vector<std::string> kNoHints;

using Handler = asio::awaitable<void> (*)(Host&, market::Market&, News&, const nlohmann::json&);

// What tells the two streams apart. Passed by reference: g++ 12 mishandles aggregates holding strings
// that are temporaries of a co_await expression.
struct Stream {
  std::string_view key;   // status key
  std::string_view name;  // for log lines
  std::string url;
  // The NewsCfg switch for this stream, read through cfg.*on before each connection and again at
  // every ping tick.
  bool NewsCfg::*on;
  bool login;  // send "login KEY" when a key is set
  // Turns one parsed JSON message into an item and publishes it; a message the parser rejects ends
  // there.
  Handler handle;
};

// Uses the clock's wall time to date messages without a usable timestamp, and looks up the
// market's bases only after the message has parsed into an item.
asio::awaitable<void> on_bwe(Host& host, market::Market& market, News& news, const nlohmann::json& message) {
  auto got = bwe_item(message, host.clock().now_ms());
  if (!got) co_return;
  const Bases b = bases(market);
  co_await publish(host, news, got->item, b, got->hints);
}

asio::awaitable<void> on_tree(Host& host, market::Market& market, News& news, const nlohmann::json& message) {
  auto got = tree_item(message, host.clock().now_ms());
  if (!got) co_return;
  const Bases b = bases(market);
  co_await publish(host, news, got->item, b, got->hints);
}

// Each pass of the outer loop is one connection attempt: check the switch, connect, read until an
// error or a reason to drop, then mark "reconnecting" and back off. `s` is held by reference;
// bwe_ws and tree_ws keep it in their own frame, which stays suspended on this call for as long as
// the loop runs.
asio::awaitable<void> stream_loop(std::shared_ptr<Host> host, std::shared_ptr<market::Market> market,
                                  std::shared_ptr<News> news, SourcesConfig config, const Stream& s) {
  base::Clock& clock = host->clock();
  auto executor = co_await asio::this_coro::executor;
  const std::string key(s.key);
  int64_t wait = config.first_wait_ms;
  for (;;) {
    // The generation first: settings read after it are at least as new as it.
    const uint64_t generation = news->generation();
    const NewsCfg cfg = news->cfg();
    // While the switch is off no connection is made; the status is re-reported every off_check_ms,
    // and the backoff wait is left as it was.
    if (!(cfg.*s.on)) {
      news->set_status(key, false, "off");
      co_await net::sleep_for(clock, config.off_check_ms);
      continue;
    }
    // The trimmed key goes only into the login frame; none of the log lines in this loop include
    // it.
    const std::string secret(trim(cfg.tree_key));
    net::WsOptions options;
    options.connect_timeout = std::chrono::milliseconds(config.connect_timeout_ms);
    options.max_message_bytes = config.max_ws_message_bytes;
    // A failed connect falls through to "reconnecting" and the backoff without touching the status
    // on the way.
    auto opened = co_await net::WsClient::connect(executor, s.url, options);
    if (opened) {
      net::WsClient ws = std::move(*opened);
      if (s.login && !secret.empty()) {
        auto sent = co_await ws.send_text("login " + secret);
        (void)sent;  // a refused login shows as a stream that brings nothing
      }
      // Connected with an empty note, except Tree of Alpha without a key, which still streams but
      // reports kNoKeyNote.
      news->set_status(key, true, s.login && secret.empty() ? std::string(kNoKeyNote) : std::string());
      wait = config.first_wait_ms;
      TW_LOG_INFO(kLog, "news: {} stream connected", s.name);
      // next_ping starts at now, so the first read's deadline has already passed and the first
      // ping goes out at once; last_heard starts the silence clock at connect.
      int64_t next_ping = clock.steady_ms();
      int64_t last_heard = clock.steady_ms();
      for (;;) {
        // Wakes at whichever comes first, the next ping or the silence limit. With the defaults,
        // after a frame at t the pings fall due at 25 s steps, and the link drops at t+60 s if
        // nothing else arrives.
        const int64_t deadline = std::min(next_ping, last_heard + config.silence_ms);
        auto got = co_await ws.read_until(clock, deadline);
        // An empty outer result is a read error or the end of the stream; an empty inner result
        // means the deadline passed with no frame.
        if (!got) break;
        if (!got->has_value()) {
          const int64_t now = clock.steady_ms();
          // Only a received frame moves last_heard; sending a ping does not, so a server that
          // stops answering is dropped after silence_ms even while pings go out.
          if (now >= last_heard + config.silence_ms) {
            TW_LOG_WARN(kLog, "news: {} stream silent for {} s", s.name, config.silence_ms / 1000);
            break;
          }
          if (now >= next_ping) {
            auto pinged = co_await ws.ping();
            if (!pinged) break;
            next_ping = now + config.keepalive_ms;
            // Settings are checked only here, after the ping. Any new generation, even from
            // set_cfg with equal values, or the switch turned off drops the link at most
            // keepalive_ms after the change.
            if (news->generation() != generation || !(news->cfg().*s.on)) break;
          }
          continue;
        }
        // Every frame the read returns counts as heard, including non-text ones, because this runs
        // before the kind filter.
        last_heard = clock.steady_ms();
        const net::WsFrame& frame = **got;
        if (frame.kind != net::WsFrame::Kind::text) continue;
        // The parse does not throw; invalid JSON gives a discarded value, which is skipped without
        // closing the link.
        const nlohmann::json message = nlohmann::json::parse(frame.payload, nullptr, false);
        if (message.is_discarded()) continue;
        // Messages are handled one at a time; the next read waits until publish has finished with
        // this one.
        co_await s.handle(*host, *market, *news, message);
      }
    }
    news->set_status(key, false, "reconnecting");
    co_await net::sleep_for(clock, wait);
    // The doubling applies to the next attempt and is capped at max_wait_ms. With the defaults,
    // refused attempts wait 1, 2, 4, 8, 16, 32, 60, 60 s, because 64 is cut to 60.
    wait = std::min(2 * wait, config.max_wait_ms);
  }
}

// Every poll shares the request timeout and body cap from config; a failure is passed to the
// caller as the result's error.
asio::awaitable<Result<net::HttpResponse>> fetch(net::HttpClient& http, std::string url, const SourcesConfig& config) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.timeout = std::chrono::milliseconds(config.request_timeout_ms);
  request.max_body_bytes = config.max_body_bytes;
  co_return co_await http.request(std::move(request));
}

}  // namespace

// Each address is the base that base::endpoint gives under its key, with the shown default, plus
// the path the source uses.
SourcesConfig::SourcesConfig()
    : bwe_ws(base::endpoint("bwenews.ws", "wss://bwenews-api.bwe-ws.com") + "/ws"),
      bwe_rss(base::endpoint("bwenews.rss", "https://rss-public.bwe-ws.com") + "/"),
      tree_ws(base::endpoint("treeofalpha.ws", "wss://news.treeofalpha.com") + "/ws"),
      tree_api(base::endpoint("treeofalpha.api", "https://news.treeofalpha.com") + "/api/news?limit=40"),
      tg_site(base::endpoint("telegram.site", "https://t.me")) {}

// Built on the first call as a function-local static; a failed setup is logged once, and every
// later call returns the same null pointer.
std::shared_ptr<net::HttpClient> news_http() {
  static const std::shared_ptr<net::HttpClient> client = [] {
    net::CurlHttpClientConfig config;
    config.user_agent = std::string(kUserAgent);
    auto made = net::CurlHttpClient::create(config);
    if (!made) {
      TW_LOG_WARN(kLog, "news: no HTTP client ({}); the news lists and Telegram are not read", made.error().message);
      return std::shared_ptr<net::HttpClient>();
    }
    return std::shared_ptr<net::HttpClient>(*made);
  }();
  return client;
}

// Each task is spawned on its own on the host runtime and is not awaited here; the tasks share the
// news, market and HTTP client through the shared pointers.
void start_sources(const std::shared_ptr<Host>& host, const std::shared_ptr<market::Market>& market,
                   const std::shared_ptr<News>& news, const SourcesConfig& config, std::shared_ptr<net::HttpClient> http) {
  net::Runtime& rt = host->runtime();
  rt.spawn(telegram(host, market, news, config, http));
  rt.spawn(bwe_ws(host, market, news, config));
  rt.spawn(bwe_rss(host, market, news, config, http));
  rt.spawn(tree_ws(host, market, news, config));
  rt.spawn(tree_rest(host, market, news, config, http));
}

asio::awaitable<void> bwe_ws(std::shared_ptr<Host> host, std::shared_ptr<market::Market> market,
                             std::shared_ptr<News> news, SourcesConfig config) {
  Stream s{"bwe", "BWEnews", config.bwe_ws, &NewsCfg::bwe, false, on_bwe};
  co_await stream_loop(std::move(host), std::move(market), std::move(news), std::move(config), s);
}

asio::awaitable<void> tree_ws(std::shared_ptr<Host> host, std::shared_ptr<market::Market> market,
                              std::shared_ptr<News> news, SourcesConfig config) {
  Stream s{"tree", "Tree of Alpha", config.tree_ws, &NewsCfg::tree, true, on_tree};
  co_await stream_loop(std::move(host), std::move(market), std::move(news), std::move(config), s);
}

asio::awaitable<void> bwe_rss(std::shared_ptr<Host> host, std::shared_ptr<market::Market> market,
                              std::shared_ptr<News> news, SourcesConfig config, Http http) {
  base::Clock& clock = host->clock();
  // The first poll comes rss_first_ms after start, and later polls every poll_every_ms.
  co_await net::sleep_for(clock, config.rss_first_ms);
  for (;;) {
    // A null client or the BWEnews switch turned off skips the round, but the poll timer keeps
    // running.
    if (http && news->cfg().bwe) {
      auto got = co_await fetch(*http, config.bwe_rss, config);
      if (got) {
        // The body is made valid UTF-8 first, as parse_rss requires.
        const std::vector<RssItem> items = parse_rss(valid_utf8(got->body));
        const Bases b = bases(*market);
        // Walking from the end publishes the list's last entry first, which for a newest-first
        // list, as in the tests, is the oldest. The id "bwe:" + link is the one the stream builds
        // for the same link, so publish can recognise an item the stream already brought.
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
          NewsItem item;
          item.id = "bwe:" + it->link;
          item.ts = it->ts;
          item.src = "bwe";
          item.src_name = "BWEnews";
          item.title = it->title;
          item.url = it->link;
          // RSS brings no coin hints; the tag comes from the title, with "news" as the role.
          item.tag = listing_tag(item.title, "news");
          co_await publish(*host, *news, item, b, kNoHints);
        }
      }
    }
    co_await net::sleep_for(clock, config.poll_every_ms);
  }
}

asio::awaitable<void> tree_rest(std::shared_ptr<Host> host, std::shared_ptr<market::Market> market,
                                std::shared_ptr<News> news, SourcesConfig config, Http http) {
  base::Clock& clock = host->clock();
  co_await net::sleep_for(clock, config.list_first_ms);
  for (;;) {
    if (http && news->cfg().tree) {
      auto got = co_await fetch(*http, config.tree_api, config);
      // A failed request or a body that is not JSON leaves a non-array value, so the round
      // publishes nothing.
      const nlohmann::json list =
          got ? nlohmann::json::parse(valid_utf8(got->body), nullptr, false) : nlohmann::json();
      if (list.is_array()) {
        const Bases b = bases(*market);
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
          // now_ms is read for each item, so an undated item gets the time it was published at.
          auto item = tree_item(*it, clock.now_ms());
          if (item) co_await publish(*host, *news, item->item, b, item->hints);
        }
      }
    }
    co_await net::sleep_for(clock, config.poll_every_ms);
  }
}

asio::awaitable<void> telegram(std::shared_ptr<Host> host, std::shared_ptr<market::Market> market,
                               std::shared_ptr<News> news, SourcesConfig config, Http http) {
  base::Clock& clock = host->clock();
  // Titles persist across cycles, so a page without og:title still shows the last title seen for
  // that channel.
  std::map<std::string, std::string> titles;  // normalised name -> the channel's title
  for (;;) {
    // The channel list is copied once per cycle, so settings changes take effect from the next
    // cycle.
    const std::vector<TgChannel> channels = news->cfg().telegram;
    const Bases b = bases(*market);
    for (const TgChannel& channel : channels) {
      // An unreadable name is skipped with no request, no status and no gap sleep.
      const std::optional<std::string> name = tg_channel(channel.name);
      if (!name) continue;
      const std::string key = "tg:" + *name;
      if (!http) {
        news->set_status(key, false, "the news HTTP client could not be set up");
      } else {
        auto got = co_await fetch(*http, config.tg_site + "/s/" + *name, config);
        if (!got) {
          news->set_status(key, false, got.error().message);
        } else if (got->status < 200 || got->status > 299) {
          news->set_status(key, false, "HTTP " + std::to_string(got->status));
          if (got->status == 429) co_await net::sleep_for(clock, config.tg_busy_ms);
        } else {
          const std::string page = valid_utf8(got->body);
          if (auto title = tg_title(page)) titles[*name] = std::move(*title);
          const std::vector<TgPost> posts = parse_tg(page);
          // A page with no dated, non-empty posts is reported as private or misnamed.
          if (posts.empty()) {
            news->set_status(key, false, std::string(kNoPosts));
          } else {
            news->set_status(key, true, "");
            auto shown = titles.find(*name);
            for (const TgPost& post : posts) {
              TitleBody tb = split_title(post.text);
              NewsItem item;
              // The id comes from data-post, so the same post gets the same id on every cycle.
              item.id = "tg:" + post.post;
              item.ts = post.ts;
              item.src = "tg";
              item.src_name = shown != titles.end() ? shown->second : *name;
              item.title = std::move(tb.title);
              item.body = std::move(tb.body);
              item.url = config.tg_site + "/" + post.post;
              // The channel's role feeds the tag; in the tests every post of a "listings" channel
              // is tagged as a listing.
              item.tag = listing_tag(item.title, channel.role);
              co_await publish(*host, *news, item, b, kNoHints);
            }
          }
        }
      }
      // The pause between channels is taken after a failure too.
      co_await net::sleep_for(clock, config.tg_gap_ms);
    }
    co_await net::sleep_for(clock, config.tg_cycle_ms);
  }
}

}  // namespace tw::feeds::news
