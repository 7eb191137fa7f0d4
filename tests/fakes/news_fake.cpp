/*
 * Builds and serves fake news sources on three FakeServers: bwe_ with a WebSocket and an RSS feed
 * at "/", tree_ with a WebSocket and a JSON list at "/api/news", and telegram_ with channel pages
 * at "/s/<name>". The constructor installs empty defaults, each set method installs the reply for
 * its route, and endpoints() names every URL for configuration. rss and channel_page only render
 * markup.
 */
#include "fakes/news_fake.h"

namespace tw::fakes {

namespace {

// Escapes '"', '&' and '<' for attribute and text use; '>' and '\'' pass unchanged, e.g. a"b&c
// gives a&quot;b&amp;c.
std::string attribute_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"') out += "&quot;";
    else if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

}  // namespace

NewsFake::NewsFake() {
  // Empty routes: the sockets accept connections but send nothing.
  bwe_.ws_route("/ws", WsRoute{});
  tree_.ws_route("/ws", WsRoute{});
  // A feed with no items and an empty news list until tests set their own.
  set_rss({});
  set_tree_list("[]");
}

std::vector<std::pair<std::string, std::string>> NewsFake::endpoints() const {
  return {{"bwenews.ws", bwe_.ws_url()},
          {"bwenews.rss", bwe_.base_url()},
          {"treeofalpha.ws", tree_.ws_url()},
          {"treeofalpha.api", tree_.base_url()},
          {"telegram.site", telegram_.base_url()}};
}

void NewsFake::set_rss(const std::vector<RssEntry>& entries) {
  bwe_.route("GET", "/", HttpReply::text(rss(entries)).header("Content-Type", "application/rss+xml; charset=utf-8"));
}

void NewsFake::set_tree_list(std::string json_array) { tree_.route("GET", "/api/news", HttpReply::json(std::move(json_array))); }

void NewsFake::set_channel(const std::string& name, const TgPage& page) {
  set_channel_reply(name, HttpReply::text(channel_page(page)).header("Content-Type", "text/html; charset=utf-8"));
}

void NewsFake::set_channel_reply(const std::string& name, HttpReply reply) {
  telegram_.route("GET", "/s/" + name, std::move(reply));
}

// Entry text goes in as given, without escaping; pubDate appears only when set and the guid
// repeats the link.
std::string NewsFake::rss(const std::vector<RssEntry>& entries) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>BWEnews</title>"
      "<link>https://www.bwe-ws.com</link><description>Crypto news</description>\n";
  for (const RssEntry& e : entries) {
    out += "<item><title>" + e.title + "</title><link>" + e.link + "</link>";
    if (!e.pub_date.empty()) out += "<pubDate>" + e.pub_date + "</pubDate>";
    out += "<guid isPermaLink=\"true\">" + e.link + "</guid></item>\n";
  }
  out += "</channel></rss>\n";
  return out;
}

std::string NewsFake::channel_page(const TgPage& page) {
  // Only the title is escaped; each post's id, html and datetime go in as given.
  const std::string title = attribute_text(page.title);
  std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
                    " \u2013 Telegram</title>\n<meta property=\"og:title\" content=\"" + title +
                    "\">\n<meta property=\"og:description\" content=\"Public channel\">\n</head>\n"
                    "<body class=\"widget_frame_base tgme_webpage\">\n";
  // A page with no posts renders the page header with "private channel" instead of a message
  // history.
  if (page.posts.empty()) {
    out += "<div class=\"tgme_page\"><div class=\"tgme_page_title\"><span dir=\"auto\">" + title +
           "</span></div><div class=\"tgme_page_extra\">private channel</div></div>\n";
  } else {
    out += "<section class=\"tgme_channel_history js-message_history\">\n";
    for (const TgPage::Post& p : page.posts) {
      out += "<div class=\"tgme_widget_message_wrap js-widget_message_wrap\"><div class=\"tgme_widget_message "
             "js-widget_message\" data-post=\"" + p.post + "\" data-view=\"x\">"
             "<div class=\"tgme_widget_message_bubble\"><div class=\"tgme_widget_message_author\">" + title +
             "</div><div class=\"tgme_widget_message_text js-message_text\" dir=\"auto\">" + p.html +
             "</div><div class=\"tgme_widget_message_footer compact js-message_footer\"><span "
             "class=\"tgme_widget_message_meta\"><a class=\"tgme_widget_message_date\" href=\"https://t.me/" + p.post +
             "\"><time datetime=\"" + p.datetime + "\" class=\"time\">00:00</time></a></span></div></div></div></div>\n";
    }
    out += "</section>\n";
  }
  out += "</body></html>\n";
  return out;
}

}  // namespace tw::fakes
