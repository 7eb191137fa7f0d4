/*
 * Turns raw source payloads into items by plain string scanning rather than a full XML or HTML
 * parser. RSS text is split at each <item> and Telegram's public page at each data-post attribute,
 * and the first matching markers in each part give the title, link, date or text. The date readers
 * here return nullopt on anything unreadable, so callers skip the entry. bwe_item and tree_item
 * each map one JSON message to a NewsItem plus coin hints, building the prefixed id, source name
 * and tag. Case folding here is ASCII only.
 */
#include "feeds/news/parse.h"

#include "base/rfc3339.h"

#include "feeds/news/tags.h"
#include "feeds/news/text.h"
#include "json/json.h"

#include <array>
#include <charconv>
#include <chrono>
#include <limits>

namespace tw::feeds::news {

namespace {

constexpr std::string_view kTgSite = "t.me/";

// Only A to Z change, so the bytes of multi-byte UTF-8 sequences pass through intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The text between the first <name> and the first </name> after it.
std::optional<std::string_view> tag_value(std::string_view part, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  // The first open wins, so "<title>a</title><title>b</title>" gives "a".
  const size_t start = part.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t from = start + open.size();
  // The close is searched only after the open, so a stray close before it is ignored.
  const size_t end = part.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return part.substr(from, end - from);
}

// The parts after each occurrence of `marker`; the text before the first is not a part.
std::vector<std::string_view> parts_after(std::string_view text, std::string_view marker) {
  std::vector<std::string_view> out;
  size_t at = text.find(marker);
  while (at != std::string_view::npos) {
    const size_t from = at + marker.size();
    const size_t next = text.find(marker, from);
    // Each part runs up to the next marker or to the end, so "x<item>a<item>b" gives "a" and "b".
    out.push_back(text.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from));
    at = next;
  }
  return out;
}

// Digits only, with no sign. The callers allow at most 4 digits, so v stays small.
std::optional<int> number(std::string_view s, size_t min_digits, size_t max_digits) {
  if (s.size() < min_digits || s.size() > max_digits) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Splits on ASCII space, tab, CR and LF only, and drops empty runs.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    size_t j = i;
    while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\r' || s[j] == '\n')) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Accepts a numeric offset such as "+0530" (330 minutes; "-0130" gives -90) or a name from the
// table in any case. Minutes above 59 are refused.
std::optional<int> zone_minutes(std::string_view z) {
  if (z.size() == 5 && (z[0] == '+' || z[0] == '-')) {
    auto hh = number(z.substr(1, 2), 2, 2);
    auto mm = number(z.substr(3, 2), 2, 2);
    if (!hh || !mm || *mm > 59) return std::nullopt;
    const int v = *hh * 60 + *mm;
    return z[0] == '-' ? -v : v;
  }
  static constexpr std::array<std::pair<std::string_view, int>, 12> kNames = {{
      {"ut", 0}, {"gmt", 0}, {"utc", 0}, {"z", 0}, {"est", -300}, {"edt", -240},
      {"cst", -360}, {"cdt", -300}, {"mst", -420}, {"mdt", -360}, {"pst", -480}, {"pdt", -420},
  }};
  const std::string lower = ascii_lower(z);
  for (const auto& [name, minutes] : kNames)
    if (lower == name) return minutes;
  return std::nullopt;
}

// nlohmann stores non-negative integers as unsigned, so those above INT64_MAX are refused while
// signed ones pass. Floats are refused.
bool fits_i64(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return v.is_number_integer();
}

// Null when the key is missing or its value is not a string.
const nlohmann::json* text_member(const nlohmann::json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? &*it : nullptr;
}

std::string text_of(const nlohmann::json& obj, std::string_view key) {
  const nlohmann::json* v = text_member(obj, key);
  return v ? v->get<std::string>() : std::string();
}

// The host of a link, lower-cased, without user, port or path ("" when there is none).
std::string host_of(std::string_view link) {
  std::string s = ascii_lower(trim(link));
  std::string_view v = s;
  if (auto scheme = v.find("://"); scheme != std::string_view::npos) v.remove_prefix(scheme + 3);
  else if (v.starts_with("//")) v.remove_prefix(2);
  v = v.substr(0, v.find_first_of("/?#"));
  if (auto at = v.rfind('@'); at != std::string_view::npos) v.remove_prefix(at + 1);
  v = v.substr(0, v.find(':'));
  return std::string(v);
}

// An exact match or a subdomain: "api.x.com" matches "x.com", but "box.com" does not, because the
// byte before the suffix must be a dot.
bool on_host(const std::string& host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && std::string_view(host).ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

}  // namespace

// After an optional weekday there must be exactly five words: day, month name, year, time and
// zone. A weekday glued to the day is cut at its comma.
std::optional<int64_t> rfc2822_ms(std::string_view text) {
  std::vector<std::string_view> w = words(trim(text));
  if (!w.empty() && w[0].ends_with(',')) w.erase(w.begin());
  else if (!w.empty() && w[0].find(',') != std::string_view::npos) w[0] = w[0].substr(w[0].find(',') + 1);
  if (w.size() != 5) return std::nullopt;
  auto day = number(w[0], 1, 2);
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  int month = 0;
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (ascii_lower(w[1]) == kMonths[i]) month = static_cast<int>(i) + 1;
  auto year = number(w[2], 2, 4);
  if (!day || !month || !year) return std::nullopt;
  // Two-digit years below 50 go to the 2000s and the rest to the 1900s (49 gives 2049, 50 gives
  // 1950). Three-digit years add 1900 (103 gives 2003).
  if (w[2].size() == 2) *year += *year < 50 ? 2000 : 1900;
  else if (w[2].size() == 3) *year += 1900;
  const std::string_view t = w[3];
  // The time is HH:MM or HH:MM:SS, and seconds default to 0.
  if (t.size() != 5 && t.size() != 8) return std::nullopt;
  if (t[2] != ':' || (t.size() == 8 && t[5] != ':')) return std::nullopt;
  auto hh = number(t.substr(0, 2), 2, 2);
  auto mm = number(t.substr(3, 2), 2, 2);
  auto ss = t.size() == 8 ? number(t.substr(6, 2), 2, 2) : std::optional<int>(0);
  auto zone = zone_minutes(w[4]);
  if (!hh || !mm || !ss || !zone) return std::nullopt;
  return base::epoch_ms(*year, month, *day, *hh, *mm, *ss, *zone);
}

std::optional<int64_t> rfc3339_ms(std::string_view text) { return base::rfc3339_ms(trim(text)); }

// Unescapes entities and strips markup, then takes the first non-empty line that does not start
// with an em dash. An empty result means no usable title.
std::string bwe_title(std::string_view raw) {
  const std::string text = html_text(unescape(raw));
  for (std::string_view line : lines_of(text)) {
    if (!line.empty() && !line.starts_with("\u2014")) return std::string(line);
  }
  return {};
}

std::vector<RssItem> parse_rss(std::string_view text) {
  std::vector<RssItem> out;
  for (std::string_view part : parts_after(text, "<item>")) {
    auto title = tag_value(part, "title");
    auto link = tag_value(part, "link");
    if (!title || !link) continue;
    auto date = tag_value(part, "pubDate");
    // A missing or unreadable pubDate becomes 0, and the next check drops it together with empty
    // titles.
    const int64_t ts = date ? rfc2822_ms(*date).value_or(0) : 0;
    std::string cleaned = bwe_title(*title);
    if (cleaned.empty() || ts <= 0) continue;
    // The link is XML text like the title: "&amp;" in it is the "&" of the address (and of the
    // stream's url, which must give the same id).
    out.push_back({std::string(trim(unescape(*link))), ts, std::move(cleaned)});
  }
  return out;
}

// Each part starts at a post's data-post value. The text runs from the first tag after the
// message-text class to the next </div>, so text after a nested </div> is left out.
std::vector<TgPost> parse_tg(std::string_view page) {
  std::vector<TgPost> out;
  for (std::string_view part : parts_after(page, "data-post=\"")) {
    const size_t quote = part.find('"');
    if (quote == std::string_view::npos) continue;
    const std::string_view post = part.substr(0, quote);
    const size_t cls = part.find("tgme_widget_message_text");
    if (cls == std::string_view::npos) continue;
    const size_t gt = part.find('>', cls);
    if (gt == std::string_view::npos) continue;
    const size_t end = part.find("</div>", gt + 1);
    const std::string text =
        html_text(part.substr(gt + 1, end == std::string_view::npos ? std::string_view::npos : end - gt - 1));
    constexpr std::string_view kTime = "<time datetime=\"";
    const size_t t = part.find(kTime);
    if (t == std::string_view::npos) continue;
    const size_t t_end = part.find('"', t + kTime.size());
    if (t_end == std::string_view::npos) continue;
    auto ts = rfc3339_ms(part.substr(t + kTime.size(), t_end - t - kTime.size()));
    // Posts with no time, an unreadable or non-positive time, or empty text are skipped.
    if (!ts || *ts < 1 || text.empty()) continue;
    out.push_back({std::string(post), *ts, text});
  }
  return out;
}

// The og:title content, unescaped; nullopt when the meta tag or its closing quote is missing.
std::optional<std::string> tg_title(std::string_view page) {
  constexpr std::string_view kMarker = "<meta property=\"og:title\" content=\"";
  const size_t at = page.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t from = at + kMarker.size();
  const size_t end = page.find('"', from);
  if (end == std::string_view::npos) return std::nullopt;
  return unescape(page.substr(from, end - from));
}

std::optional<std::string> tg_channel(std::string_view typed) {
  std::string_view s = trim(typed);
  while (s.starts_with('@')) s.remove_prefix(1);
  const std::string full = "https://" + std::string(kTgSite);
  for (std::string_view prefix : {std::string_view(full), kTgSite, std::string_view("s/")})
    while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return std::nullopt;
  }
  return std::string(s);
}

// No usable title means no item, and ts falls back to now_ms when the message has no usable
// timestamp.
std::optional<Hinted> bwe_item(const nlohmann::json& message, int64_t now_ms) {
  if (!message.is_object()) return std::nullopt;
  Hinted out;
  NewsItem& item = out.item;
  item.title = bwe_title(text_of(message, "news_title"));
  if (item.title.empty()) return std::nullopt;
  item.url = std::string(trim(text_of(message, "url")));
  item.ts = now_ms;
  if (auto it = message.find("timestamp"); it != message.end() && fits_i64(*it)) {
    const int64_t t = it->get<int64_t>();
    // A timestamp below 10^10 is read as seconds (12 gives 12000), a larger one as milliseconds.
    // The lower bound keeps very negative seconds from overflowing when multiplied.
    constexpr int64_t kSecondsBelow = 10'000'000'000;
    // Seconds in this range times 1000 always fit.
    item.ts = t < kSecondsBelow && t > std::numeric_limits<int64_t>::min() / 1000 ? t * 1000 : t;
  }
  if (auto it = message.find("coins_included"); it != message.end() && it->is_array()) {
    for (const nlohmann::json& c : *it)
      if (c.is_string()) out.hints.push_back(c.get<std::string>());
  }
  // The url, or else the title, makes the id, so first_time drops repeats of either.
  item.id = "bwe:" + (item.url.empty() ? item.title : item.url);
  item.src = "bwe";
  const std::string source = text_of(message, "source_name");
  item.src_name = source.empty() ? "BWEnews" : source;
  item.tag = listing_tag(item.title, "news");
  return out;
}

// Drops messages whose source is empty, blog, blogs or twitter in any case, and any whose link
// points at x.com or twitter.com or their subdomains.
std::optional<Hinted> tree_item(const nlohmann::json& message, int64_t now_ms) {
  if (!message.is_object()) return std::nullopt;
  const std::string source = text_of(message, "source");
  const std::string origin = ascii_lower(source);
  if (origin.empty() || origin == "blog" || origin == "blogs" || origin == "twitter") return std::nullopt;
  const nlohmann::json* link = text_member(message, "url");
  // url is preferred over link when both are strings.
  if (!link) link = text_member(message, "link");
  const std::string url = link ? link->get<std::string>() : std::string();
  const std::string host = host_of(url);
  if (on_host(host, "x.com") || on_host(host, "twitter.com")) return std::nullopt;
  const nlohmann::json* id = text_member(message, "_id");
  const nlohmann::json* title = text_member(message, "title");
  if (!id || !title) return std::nullopt;

  Hinted out;
  NewsItem& item = out.item;
  // The title text may carry the body. Only when split_title gives no body is the message's body
  // used, cut by first_chars to kBodyChars.
  TitleBody tb = split_title(unescape(title->get<std::string>()));
  item.title = std::move(tb.title);
  item.body = std::move(tb.body);
  if (item.body.empty()) {
    if (const nlohmann::json* body = text_member(message, "body")) item.body = first_chars(body->get<std::string>(), kBodyChars);
  }
  item.ts = now_ms;
  if (auto it = message.find("time"); it != message.end() && fits_i64(*it)) item.ts = it->get<int64_t>();
  if (auto it = message.find("symbols"); it != message.end() && it->is_array()) {
    for (const nlohmann::json& s : *it) {
      if (!s.is_string()) continue;
      const std::string& sym = s.get_ref<const std::string&>();
      // Symbols are cut at the first underscore, so "BTC_USDT" gives "BTC"; a symbol without one
      // is kept whole.
      out.hints.push_back(sym.substr(0, sym.find('_')));
    }
  }
  // Hints keep this order: symbols, then coin, then each suggestion's coin.
  if (const nlohmann::json* coin = text_member(message, "coin")) out.hints.push_back(coin->get<std::string>());
  if (auto it = message.find("suggestions"); it != message.end() && it->is_array()) {
    for (const nlohmann::json& s : *it) {
      if (!s.is_object()) continue;
      if (const nlohmann::json* coin = text_member(s, "coin")) out.hints.push_back(coin->get<std::string>());
    }
  }
  item.id = "tree:" + id->get<std::string>();
  item.src = "tree";
  // src_name keeps the source as given, not lower-cased, which is what retired() compares against.
  item.src_name = "Tree \u00B7 " + source;
  item.url = url;
  item.tag = listing_tag(item.title, "news");
  return out;
}

}  // namespace tw::feeds::news
