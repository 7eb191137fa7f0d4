// The wire formats of the news sources, read into items: the BWEnews stream message and RSS list, the
// Tree of Alpha message (stream and list), and Telegram's public channel preview page. Pure functions;
// the texts they take must be valid UTF-8 (the sources make them so as they arrive).
#pragma once

#include "feeds/news/item.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::feeds::news {

// An item and the words its source names as its coins (tried before the text).
struct Hinted {
  NewsItem item;
  std::vector<std::string> hints;
};

struct RssItem {
  std::string link;
  int64_t ts = 0;
  std::string title;
  friend bool operator==(const RssItem&, const RssItem&) = default;
};
// The <item>s with a title, a link and a readable pubDate, in document order. Tag values are taken
// verbatim (CDATA is not unwrapped, so a CDATA title cleans to nothing and the item is skipped); the
// character references of the title and the link are replaced.
std::vector<RssItem> parse_rss(std::string_view text);

struct TgPost {
  std::string post;  // "channel/123", the data-post value
  int64_t ts = 0;
  std::string text;
  friend bool operator==(const TgPost&, const TgPost&) = default;
};
// The dated, non-empty posts of a channel's preview page, in page order.
std::vector<TgPost> parse_tg(std::string_view page);
// The channel's title from the page's og:title, unescaped.
std::optional<std::string> tg_title(std::string_view page);
// A channel name as typed ("@abc", "abc", "https://t.me/s/abc") normalised to "abc"; nothing when the
// result is empty or holds other than ASCII letters, digits and "_".
std::optional<std::string> tg_channel(std::string_view typed);

// A BWEnews headline: unescaped, as text, its first non-empty line that does not begin with an em dash.
std::string bwe_title(std::string_view raw);
// One BWEnews stream message; nothing when its title cleans to empty. `now_ms` dates a message
// without a usable timestamp.
std::optional<Hinted> bwe_item(const nlohmann::json& message, int64_t now_ms);
// One Tree of Alpha message; nothing for blogs, tweets, an origin-less message, or one without a text
// `_id` and `title`.
std::optional<Hinted> tree_item(const nlohmann::json& message, int64_t now_ms);

// RFC 2822 ("Tue, 15 Dec 2026 18:47:18 +0000", "GMT" and the other old zone names accepted) and
// RFC 3339 ("2026-12-15T18:47:18+00:00") times in ms since the epoch.
std::optional<int64_t> rfc2822_ms(std::string_view text);
std::optional<int64_t> rfc3339_ms(std::string_view text);

}  // namespace tw::feeds::news
