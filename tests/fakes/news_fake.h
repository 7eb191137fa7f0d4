// Fakes of the news services on loopback: BWEnews (a WebSocket at /ws and the RSS list at /), Tree of
// Alpha (a WebSocket at /ws and the public list at /api/news) and Telegram's public channel preview
// pages (/s/NAME). Nothing of these services was recorded: the RSS document, the stream messages and
// the preview page are built by hand after the services' public formats (an RSS 2.0 channel of <item>s
// with title, link and pubDate; JSON stream messages; the preview page's data-post blocks with their
// tgme_widget_message_text and <time datetime>).
//
// Both sockets accept every client and hold it open, taking what push_bwe / push_tree broadcast. Until
// set, the RSS list is an empty channel, the Tree list "[]" and every channel page answers 404.
#pragma once

#include "fakes/fake_server.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::fakes {

struct RssEntry {
  std::string title;     // placed between <title> and </title> as given
  std::string link;
  std::string pub_date;  // empty: the item has no <pubDate>
};

struct TgPage {
  struct Post {
    std::string post;      // "channel/123"
    std::string datetime;  // RFC 3339
    std::string html;      // the message text's HTML
  };
  std::string title;  // og:title
  std::vector<Post> posts;
};

class NewsFake {
 public:
  NewsFake();

  FakeServer& bwe() { return bwe_; }
  FakeServer& tree() { return tree_; }
  FakeServer& telegram() { return telegram_; }

  // The service names and base addresses for TARNWICK_ENDPOINTS: "bwenews.ws", "bwenews.rss",
  // "treeofalpha.ws", "treeofalpha.api", "telegram.site".
  std::vector<std::pair<std::string, std::string>> endpoints() const;

  void set_rss(const std::vector<RssEntry>& entries);
  void set_tree_list(std::string json_array);
  // The preview page of a channel; a page without posts is what a private channel shows.
  void set_channel(const std::string& name, const TgPage& page);
  void set_channel_reply(const std::string& name, HttpReply reply);

  // A message to every open socket; the number of sockets it went to.
  size_t push_bwe(std::string json) { return bwe_.broadcast_text(std::move(json)); }
  size_t push_tree(std::string json) { return tree_.broadcast_text(std::move(json)); }

  static std::string rss(const std::vector<RssEntry>& entries);
  static std::string channel_page(const TgPage& page);

 private:
  FakeServer bwe_;
  FakeServer tree_;
  FakeServer telegram_;
};

}  // namespace tw::fakes
