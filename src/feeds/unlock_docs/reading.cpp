/*
 * Turns fetched HTML into what the unlock-document crawler works with. page_links walks the
 * anchors of a page with forward-only searches and resolves each http or https address. page_text
 * strips whole unwanted elements, lays tags out as lines and cells, and tidies the result.
 * relevance, focus, link_score and coin_link_bonus score texts and links by fixed word lists.
 * Markup is searched in a lowercase copy, while values and texts are cut from the original at the
 * positions found there, so addresses and words keep their case.
 */
#include "feeds/unlock_docs/reading.h"

#include "feeds/news/text.h"
#include "feeds/unlock_docs/text.h"
#include "net/web_url.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace tw::feeds::unlock_docs {

namespace {

// link_score compares these endings against the lowercase address with its query and fragment cut
// off, so "vesting.png?x=1" is still skipped.
constexpr std::array<std::string_view, 14> kSkippedEndings = {".png", ".jpg", ".jpeg", ".gif", ".svg", ".webp", ".zip",
                                                              ".mp4", ".mp3", ".css", ".js",  ".json", ".xml", ".ico"};
// A link whose address or text contains any of these scores 0, whatever else it contains.
constexpr std::array<std::string_view, 16> kSkippedWords = {"login",  "signin",  "sign-in",     "signup",      "privacy", "terms-of",
                                                            "/terms", "cookie",  "careers",     "/jobs",       "mailto:", "javascript:",
                                                            "/brand", "press-kit", "/tag/",     "/author/"};
// These add 5 once between them, however many appear.
constexpr std::array<std::string_view, 8> kDocWords = {"docs",     "documentation", "whitepaper", "white-paper",
                                                       "litepaper", "gitbook",       "/learn",     "/wiki"};
// A line of a long text that contains any of these in lowercase is kept by focus, together with
// its neighbours. Because "%" is listed, every line holding a percentage counts.
constexpr std::array<std::string_view, 9> kFocusWords = {"vest",   "cliff", "unlock", "allocation", "tge", "tokenomic",
                                                         "token generation", "supply", "%"};
// Each element is removed with its whole content before layout, by one pass over the text per
// name, in this order.
constexpr std::array<std::string_view, 10> kRemovedElements = {"script", "style", "noscript", "svg",    "nav",
                                                               "footer", "iframe", "head",    "select", "aside"};
constexpr std::array<std::string_view, 21> kBlockTags = {"p",  "li", "tr",  "br",  "h1",   "h2",    "h3",    "h4",     "h5",      "h6",        "ul",
                                                         "ol", "dt", "dd",  "hr",  "div",  "pre",   "main",  "table",  "header",  "section"};
constexpr std::array<std::string_view, 2> kMoreBlockTags = {"article", "blockquote"};
// Inline tags vanish without a trace, so "<b>bold</b>" stays joined to the words around it. A tag
// in none of the lists becomes one space.
constexpr std::array<std::string_view, 12> kInlineTags = {"a", "b", "i", "u", "em", "sup", "sub", "span", "code", "mark", "small", "strong"};

// Matches substrings, not words: "vest" in kFocusWords also matches "vesting".
template <size_t N>
bool contains_any(std::string_view s, const std::array<std::string_view, N>& words) {
  for (auto w : words)
    if (s.find(w) != std::string_view::npos) return true;
  return false;
}

// Requires an exact match of the whole string; used for tag names.
template <size_t N>
bool listed(std::string_view s, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

bool contains(std::string_view s, std::string_view w) { return s.find(w) != std::string_view::npos; }

// The next occurrence of a word at or after a position, for positions that never go back: each
// search starts where the last one stopped.
class Ahead {
 public:
  Ahead(std::string_view text, std::string_view word) : text_(text), word_(word) {}
  // A cached result stands when an earlier search from a start at or before pos found nothing, or
  // when the earlier find lies at or after pos; otherwise it searches again from pos. For a word
  // at 10: pos 3 searches and finds 10, pos 7 returns 10 without searching, and pos 11 searches
  // again. The cached answer is right only while pos never decreases between calls.
  size_t at_or_after(size_t pos) {
    if (searched_ && (found_ == std::string_view::npos ? from_ <= pos : found_ >= pos)) return found_;
    searched_ = true;
    from_ = pos;
    found_ = text_.find(word_, pos);
    return found_;
  }

 private:
  std::string_view text_, word_;
  bool searched_ = false;
  size_t from_ = 0, found_ = std::string_view::npos;
};

// The markup read for one link's text: enough for an inline icon before the words.
constexpr size_t kLinkSourceBytes = 64 * 1024;
// Once the text budget in page_links is spent, each further link text reads at most this many
// bytes of markup.
constexpr size_t kLinkExcerptBytes = 256;

// The address cut at its first "?" or "#".
std::string_view without_query(std::string_view a) { return a.substr(0, a.find_first_of("?#")); }

// Non-overlapping occurrences of `w` in `s`, at most 8.
int count8(std::string_view s, std::string_view w) {
  int n = 0;
  // The search resumes after the whole match, so "aaaa" holds "aa" twice, not three times. The cap
  // of 8 bounds each word's share of relevance.
  for (size_t at = s.find(w); at != std::string_view::npos && n < 8; at = s.find(w, at + w.size())) ++n;
  return n;
}

// Whole elements removed by name (no nesting: the first closing mark ends one); an element left open
// takes the rest of the text with it.
std::string without_element(const std::string& text, std::string_view name) {
  // The search runs in a lowercase copy so "<SCRIPT" is found too; text is copied from the
  // original at the same positions.
  const std::string low = lower_ascii(text);
  const std::string open = "<" + std::string(name);
  const std::string close = "</" + std::string(name) + ">";
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (;;) {
    const size_t found = low.find(open, at);
    if (found == std::string::npos) {
      out.append(text, at, std::string::npos);
      return out;
    }
    const size_t after = found + open.size();
    const char next = after < low.size() ? low[after] : '\0';
    // A name match counts only when followed by white space, '/' or '>'. With name "head",
    // "<header>" and "<headline>" are kept: the text is copied through "<head" and the search goes
    // on from there. A "<head" at the very end of the text is kept too.
    if (after < low.size() && (is_space(next) || next == '/' || next == '>')) {
      out.append(text, at, found - at);
      const size_t end = low.find(close, after);
      if (end == std::string::npos) return out;
      at = end + close.size();
    } else {
      out.append(text, at, after - at);
      at = after;
    }
  }
}

enum class Layout { block, cell, inline_, other };

// Closing tags lay out like opening ones, because laid_out strips leading slashes before asking.
Layout layout_of(std::string_view name) {
  if (listed(name, kBlockTags) || listed(name, kMoreBlockTags)) return Layout::block;
  if (name == "td" || name == "th") return Layout::cell;
  if (listed(name, kInlineTags)) return Layout::inline_;
  return Layout::other;
}

std::string laid_out(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t lt = text.find('<', at);
    if (lt == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, lt - at));
    const size_t gt = text.find('>', lt + 1);
    // Without a '>', the rest of the text is taken as the tag and dropped, so "open <b never
    // closed" keeps only "open ".
    const std::string_view tag = text.substr(lt + 1, gt == std::string_view::npos ? std::string_view::npos : gt - lt - 1);
    size_t i = 0;
    while (i < tag.size() && tag[i] == '/') ++i;
    size_t j = i;
    while (j < tag.size() && std::isalnum(static_cast<unsigned char>(tag[j]))) ++j;
    const std::string name = lower_ascii(tag.substr(i, j - i));
    switch (layout_of(name)) {
      case Layout::block:
        out += '\n';
        break;
      case Layout::cell:
        // A separator goes only before an opening cell that has text before it on the same output
        // line. "<tr><td>Team</td><td>20%" gives "\nTeam | 20%": the row's break leaves nothing
        // for the first cell to separate.
        if (!tag.starts_with("/") && !out.empty() && out.back() != '\n') out += " | ";
        break;
      case Layout::inline_:
        break;
      case Layout::other:
        // Unknown tags such as img become a space so the words on either side do not join: "y<img
        // src=z>w" gives "y w".
        out += ' ';
        break;
    }
    at = gt == std::string_view::npos ? text.size() : gt + 1;
  }
  return out;
}

// Lines with every run of white space as one space, trimmed, empty ones dropped, joined by "\n".
std::string tidy_lines(std::string_view text) {
  std::string out;
  for (std::string_view line : news::lines_of(text)) {
    std::string tidy;
    bool space = false;
    for (char c : line) {
      if (is_space(c)) {
        space = true;
        continue;
      }
      if (space && !tidy.empty()) tidy += ' ';
      space = false;
      tidy += c;
    }
    if (tidy.empty()) continue;
    if (!out.empty()) out += '\n';
    out += tidy;
  }
  return out;
}

// True when the reference names a scheme and it is neither http nor https.
bool other_scheme(std::string_view ref) {
  const size_t colon = ref.find(':');
  // A scheme must start with a letter and hold only letters, digits, '+', '-' or '.' before the
  // colon. Anything else, such as "/a:b", is a relative reference and returns false.
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(ref[0]))) return false;
  for (char c : ref.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  const std::string scheme = lower_ascii(ref.substr(0, colon));
  return scheme != "http" && scheme != "https";
}

}  // namespace

std::vector<PageLink> page_links(std::string_view html, std::string_view base_url) {
  const std::string low = lower_ascii(html);
  // Every search moves forward only, so thousands of "<a " inside one long tag, or anchors that
  // never close, cost one pass over the page rather than one per anchor.
  Ahead tag_end(low, ">"), href_mark(low, "href="), closing(low, "</a>");
  // Link texts of anchors that do not close overlap; past this budget each gets a short excerpt, so
  // a broken page costs a few passes, never one per anchor. Well-formed pages never reach it.
  size_t text_budget = 4 * html.size() + kLinkSourceBytes;
  std::vector<PageLink> links;
  size_t from = 0;
  for (;;) {
    const size_t a = low.find("<a", from);
    if (a == std::string::npos) break;
    const char next = a + 2 < low.size() ? low[a + 2] : '\0';
    // Only "<a" followed by white space opens an anchor. "<abbr" and a bare "<a>" are passed by
    // moving just past the "<a".
    if (!(next == ' ' || next == '\t' || next == '\n' || next == '\r')) {
      from = a + 2;
      continue;
    }
    const size_t gt = tag_end.at_or_after(a);
    // With no '>' from here on, no later anchor can finish its tag either, so the loop ends.
    if (gt == std::string::npos) break;
    const size_t mark = href_mark.at_or_after(a);
    // The "href=" must lie inside the tag; mark + 5 == gt gives an empty value. An "href=" found
    // beyond the tag's '>' belongs to other markup, and the anchor is skipped.
    if (mark == std::string::npos || mark + 5 > gt) {
      from = a + 2;
      continue;
    }
    const std::string_view tag_rest = html.substr(mark + 5, gt - mark - 5);
    std::string_view raw;
    if (!tag_rest.empty() && (tag_rest[0] == '"' || tag_rest[0] == '\'')) {
      raw = tag_rest.substr(1, tag_rest.find(tag_rest[0], 1) == std::string_view::npos ? std::string_view::npos
                                                                                          : tag_rest.find(tag_rest[0], 1) - 1);
    } else {
      raw = tag_rest.substr(0, tag_rest.find(' '));
    }
    // Entities are decoded before trimming and resolving, so "&amp;" in an address becomes '&'.
    const std::string value(news::trim(news::unescape(raw)));
    // A reference naming another scheme ("mailto:", "javascript:") is skipped like a tag without an
    // address: the search goes on right after its "<a".
    if (other_scheme(value)) {
      from = a + 2;
      continue;
    }
    const auto resolved = net::web_url(value, base_url);
    // The next search starts at this tag's '>' whether or not the address resolves, so no "<a"
    // inside the tag is read again.
    from = gt;
    if (!resolved) continue;
    // The text runs to the first "</a>" after the tag, even past other anchors, so anchors that
    // close late overlap. With no "</a>" at all, the link keeps an empty text.
    const size_t close = closing.at_or_after(gt + 1);
    std::string text;
    if (close != std::string::npos) {
      // Each text reads at most 64 KiB of markup, and at least 256 bytes once the budget is spent.
      // Example: a 1,000-byte page starts with 4,000 + 65,536 = 69,536 bytes of budget, and each
      // text read subtracts its length, stopping at zero.
      const size_t allowed = std::min(kLinkSourceBytes, std::max(text_budget, kLinkExcerptBytes));
      const size_t len = std::min(close - gt - 1, allowed);
      text_budget -= std::min(text_budget, len);
      text = news::html_text(html.substr(gt + 1, len));
    }
    // The text is cut to kLinkTextChars after conversion to plain text, not before.
    links.push_back({*resolved, news::first_chars(text, kLinkTextChars)});
  }
  return links;
}

PageText page_text(std::string_view html) {
  PageText out;
  const std::string low = lower_ascii(html);
  // The title is the content of the first <title> element, trimmed and then unescaped; without a
  // closing "</title>" it stays empty.
  if (const size_t t = low.find("<title"); t != std::string::npos) {
    if (const size_t gt = low.find('>', t); gt != std::string::npos) {
      if (const size_t end = low.find("</title>", gt); end != std::string::npos)
        out.title = news::unescape(news::trim(html.substr(gt + 1, end - gt - 1)));
    }
  }
  std::string text(html);
  // Removal runs before layout, so the contents of scripts, navigation and the head, title
  // included, never reach the text.
  for (auto name : kRemovedElements) text = without_element(text, name);
  // Entities are decoded only after tags are laid out, so "1 &lt; 2" becomes "1 < 2" instead of
  // opening a tag.
  out.text = tidy_lines(news::unescape(laid_out(text)));
  return out;
}

int32_t relevance(std::string_view text) {
  const std::string s = lower_ascii(text);
  // Example: "Vesting and vesting, a cliff, then an unlock of 5%" has 2 + 1 vesting and cliff
  // words and 1 unlock, giving 3 × 3 + 2 × 1 = 11. Each count is capped at 8, which bounds the sum
  // at 48 + 80 + 16 = 144.
  const int vest_cliff = count8(s, "vesting") + count8(s, "cliff");
  const int unlock = count8(s, "unlock");
  if (vest_cliff == 0 && unlock == 0) return 0;
  // The gate needs a "%" or "allocation" as well as a vesting, cliff or unlock word; either kind
  // alone scores 0.
  if (!contains(s, "%") && !contains(s, "allocation")) return 0;
  return 3 * vest_cliff +
         2 * (unlock + count8(s, "tokenomic") + count8(s, "allocation") + count8(s, " tge") + count8(s, "token generation")) +
         count8(s, "linear") + count8(s, "month");
}

std::string focus(std::string_view text) {
  if (text.size() <= kFocusBytes) return std::string(text);
  std::vector<std::string_view> lines;
  // Splitting at each '\n' keeps an empty last piece after a trailing newline.
  for (size_t at = 0;;) {
    const size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  std::vector<bool> marked(lines.size(), false);
  bool any = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!contains_any(lower_ascii(lines[i]), kFocusWords)) continue;
    any = true;
    // Each matching line marks itself and up to 15 lines before and after it: a match at index
    // 1000 keeps 985 through 1015.
    const size_t from = i >= 15 ? i - 15 : 0, to = std::min(lines.size() - 1, i + 15);
    for (size_t k = from; k <= to; ++k) marked[k] = true;
  }
  // When no line matches, the result is empty, not a prefix of the text.
  if (!any) return {};
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!marked[i]) continue;
    // An ellipsis line opens each kept run that follows dropped lines; none is added after the
    // last run.
    if (i > 0 && !marked[i - 1]) out += "\u2026\n";
    out.append(lines[i]);
    out += '\n';
    // The loop stops once the output, less its final newline, reaches the limit; first_chars then
    // cuts it to kFocusBytes.
    if (out.size() - 1 >= kFocusBytes) break;
  }
  return news::first_chars(out, kFocusBytes);
}

int32_t link_score(std::string_view url, std::string_view link_text) {
  const std::string a = lower_ascii(url);
  const std::string_view bare = without_query(a);
  for (auto ending : kSkippedEndings)
    if (bare.ends_with(ending)) return 0;
  // Words are looked for in the address and the text joined by a space, so either can supply them,
  // and a skip word in either zeroes the link.
  const std::string s = a + " " + lower_ascii(link_text);
  if (contains_any(s, kSkippedWords)) return 0;
  int32_t sum = 0;
  if (contains(s, "tokenomic")) sum += 12;
  if (contains(s, "vesting") || contains(s, "/vest")) sum += 10;
  if (contains(s, "unlock") || contains(s, "release schedule") || contains(s, "emission schedule")) sum += 8;
  if (contains(s, "allocation") || contains(s, "distribution")) sum += 6;
  // "token" together with one of these words adds 6 once, so "/token-supply" scores 6.
  if (contains(s, "token") && (contains(s, "economics") || contains(s, "supply") || contains(s, "utility") || contains(s, "model") ||
                               contains(s, "overview")))
    sum += 6;
  if (contains_any(s, kDocWords)) sum += 5;
  // A bare "token" with nothing else earns 2, ranking such links above unrelated ones.
  if (sum == 0 && contains(s, "token")) return 2;
  return sum;
}

int32_t coin_link_bonus(std::string_view url, std::string_view link_text, std::string_view ticker) {
  const std::string want = "$" + lower_ascii(ticker);
  const std::string text = lower_ascii(link_text);
  std::string word;
  // Ends the current word, reports whether it equals "$" plus the lowercase ticker, and starts a
  // new word. An empty ticker never matches, so a lone "$" scores 0.
  auto word_ends = [&] {
    const bool hit = !ticker.empty() && word == want;
    word.clear();
    return hit;
  };
  for (char c : text) {
    // Words are runs of '$', letters and digits, so "($abc)" yields "$abc", while "$abcd" does not
    // match ticker ABC.
    if (c == '$' || std::isalnum(static_cast<unsigned char>(c))) {
      word += c;
    } else if (word_ends()) {
      return 8;
    }
  }
  // The word still open at the end of the text is checked as well.
  if (word_ends()) return 8;
  auto parsed = boost::urls::parse_uri_reference(url);
  // An address that does not parse earns nothing from its path.
  if (!parsed) return 0;
  const std::string path = lower_ascii(std::string_view(parsed->encoded_path()));
  // Walks the lowercase, still percent-encoded path segment by segment, including the empty
  // segment after a trailing slash. "/en/Tokens/" gives "", "en", "tokens" and "", and matches on
  // "tokens"; "/tokenomics" matches nothing.
  for (size_t at = 0; at <= path.size();) {
    const size_t slash = path.find('/', at);
    const std::string_view segment = std::string_view(path).substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (segment == "token" || segment == "tokens" || segment == "the-token" || segment == "economics" || segment == "token-overview") return 8;
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return 0;
}

}  // namespace tw::feeds::unlock_docs
