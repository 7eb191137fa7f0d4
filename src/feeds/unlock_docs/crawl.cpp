/*
 * Runs the crawl as a best-first search over a frontier of scored entries. The seeds are user
 * addresses at 1000 down, listed links at 100 down, and one guessed docs address per own domain at
 * 40. Each round takes the highest score and skips visited, blocked, unadmitted or robots-refused
 * addresses. It then fetches the address, pauses, and reads the page, on a pool when one is given,
 * for a score, focused text, a text hash and scored links to push back. `own` grows when a
 * starting address redirects. When the fetch budget or the frontier runs out, pages are ranked,
 * deduplicated by hash and capped.
 */
#include "feeds/unlock_docs/crawl.h"

#include "base/siphash.h"
#include "feeds/news/text.h"
#include "feeds/unlock_docs/fetch.h"
#include "feeds/unlock_docs/reading.h"
#include "feeds/unlock_docs/sites.h"
#include "feeds/unlock_docs/text.h"
#include "net/runtime.h"
#include "net/sleep.h"
#include "net/web_url.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <optional>

namespace tw::feeds::unlock_docs {

namespace {

// `score` orders the frontier; `depth` is 0 for a starting address and limits link following to
// pages below depth 2.
struct Entry {
  std::string url;
  int32_t score = 0;
  uint8_t depth = 0;
};

// `hash` is the page's text fingerprint, used to keep only one of several pages with equal text.
struct Candidate {
  KeptPage kept;
  uint64_t hash = 0;
};

// The address in its written form and its lower-cased host; none when it does not parse.
struct Parsed {
  std::string url;
  std::string host;
  std::string path;  // lower-cased
};

// web_url first checks and normalises the address, then boost splits it into host and path. The
// host may come back empty, and callers check for that.
std::optional<Parsed> parse(std::string_view text) {
  auto url = net::web_url(text);
  if (!url) return std::nullopt;
  auto view = boost::urls::parse_uri(*url);
  if (!view) return std::nullopt;
  return Parsed{*url, lower_ascii(std::string_view(view->encoded_host())), lower_ascii(std::string_view(view->encoded_path()))};
}

// Query and fragment are cut first, so "paper.PDF?v=2" counts as a PDF.
bool ends_in_pdf(std::string_view url) {
  const std::string bare = lower_ascii(url.substr(0, url.find_first_of("?#")));
  return bare.size() >= 4 && bare.ends_with(".pdf");
}

// Used as the visited key, so "/tokenomics" and "/tokenomics/" are read once; case and scheme are
// left as they are.
std::string without_trailing_slashes(std::string_view url) {
  while (url.ends_with("/")) url.remove_suffix(1);
  return std::string(url);
}

// Four ways in, checked in order. A score of 90 or more lets in every user address and the first
// eleven listed links, because 100 - i >= 90 only for i <= 10. Otherwise the host must share an
// own base domain, be a documentation host, or be a blog host with a link score above 7.
bool admitted(const std::string& host, int32_t score, const std::set<std::string, std::less<>>& own) {
  if (score >= 90) return true;
  if (own.contains(base_domain(host))) return true;
  if (host_in(host, kDocHosts)) return true;
  return host_in(host, kBlogHosts) && score > 7;
}

// What the crawl keeps of one page; made in one go so that it can be made off the I/O threads.
struct ReadPage {
  std::string title;
  int32_t score = 0;
  size_t text_size = 0;
  std::string focused;  // only when the score keeps the page
  uint64_t hash = 0;
  std::vector<PageLink> links;
};

// Focus and hash are computed only above the keep threshold of 11, so pages that will not be kept
// cost no focus work. The hash is taken over the whole page text, not the focused part.
ReadPage read_page(std::string_view html, const std::string& base, bool want_links) {
  ReadPage out;
  PageText page = page_text(html);
  out.score = relevance(page.text);
  out.text_size = page.text.size();
  if (out.score > 11) {
    out.focused = focus(page.text);
    out.hash = base::SipHash13().add(page.text).add_byte(0xFF).finish();
  }
  out.title = std::move(page.title);
  if (want_links) out.links = page_links(html, base);
  return out;
}

}  // namespace

// The audit check comes first, so an audit PDF on the project's own domain is still refused. The
// file name is what follows the last '/' of the lower-cased path, so "ABC-paper.pdf" matches
// ticker "ABC". "My Project" compacts to "myproject". A two-letter ticker such as "OP" never
// matches by file name.
bool pdf_is_its_own(std::string_view url, const std::set<std::string, std::less<>>& link_domains, std::string_view ticker,
                    std::string_view name) {
  auto parsed = parse(url);
  if (!parsed) return false;
  if (parsed->path.find("audit") != std::string::npos) return false;
  if (link_domains.contains(base_domain(parsed->host))) return true;
  if (host_in(parsed->host, kDocHosts)) return true;
  const std::string file = parsed->path.substr(parsed->path.rfind('/') + 1);
  const std::string t = lower_ascii(ticker);
  if (t.size() >= 3 && file.find(t) != std::string::npos) return true;
  std::string compact;
  for (char c : lower_ascii(name))
    if (std::isalnum(static_cast<unsigned char>(c))) compact += c;
  return compact.size() >= 4 && file.find(compact) != std::string::npos;
}

// Each address and text is followed by a 0xFF byte, so a boundary that moves between fields
// changes the hash. The PDF's full length is mixed in, so a change past 64 KiB counts only when it
// also changes the length.
uint64_t text_hash(const std::vector<KeptPage>& pages, std::string_view pdf_bytes) {
  base::SipHash13 h;
  for (const auto& [page, text] : pages) h.add(page.url).add_byte(0xFF).add(text).add_byte(0xFF);
  const uint64_t n = std::min<uint64_t>(pdf_bytes.size(), 65'536);
  h.add_le64(pdf_bytes.size()).add_le64(n).add(pdf_bytes.substr(0, n));
  return h.finish();
}

// When the cut lands on a UTF-8 continuation byte (10xxxxxx), it steps back to that character's
// first byte and leaves the whole character out; html[cut] is in range because the size is above
// the cap.
std::string_view parsed_part(std::string_view html) {
  if (html.size() <= kMaxParsedBytes) return html;
  size_t cut = kMaxParsedBytes;
  while (cut > 0 && (static_cast<unsigned char>(html[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return html.substr(0, cut);
}

boost::asio::awaitable<CrawlResult> crawl(http::C& client, const DocCoin& coin, RobotsCache& robots, base::Clock& clock,
                                          net::Runtime* parse_pool) {
  std::vector<Entry> frontier;
  std::set<std::string, std::less<>> own, link_domains, visited;
  std::vector<Candidate> candidates;
  std::string pdf;

  // Scores fall with position, so the user's pages go first in their given order, followed by the
  // listed links.
  for (size_t i = 0; i < coin.user_urls.size(); ++i) frontier.push_back({coin.user_urls[i], static_cast<int32_t>(1000 - i), 0});
  for (size_t i = 0; i < coin.links.size(); ++i) frontier.push_back({coin.links[i], static_cast<int32_t>(100 - i), 0});
  std::vector<std::string> given = coin.user_urls;
  given.insert(given.end(), coin.links.begin(), coin.links.end());
  for (const auto& url : given) {
    auto parsed = parse(url);
    if (!parsed || parsed->host.empty()) continue;
    const std::string domain = base_domain(parsed->host);
    if (host_in(domain, kDocHosts) || host_in(domain, kBlogHosts) || blocked(domain)) continue;
    // A project's documentation usually lives at docs.<its domain>: worth a guess per domain.
    if (own.insert(domain).second) frontier.push_back({"https://docs." + domain + "/", 40, 1});
  }
  // PDF addresses are left out of link_domains so that a file host does not become an own domain
  // just by holding the paper; documentation and blog hosts are not left out here, unlike in
  // `own`.
  for (const auto& url : given) {
    if (ends_in_pdf(url)) continue;
    if (auto parsed = parse(url); parsed && !parsed->host.empty()) link_domains.insert(base_domain(parsed->host));
  }

  int fetches = 0;
  // The count rises only after the robots check passes: refused and skipped entries cost nothing,
  // while failed fetches and PDFs each cost one.
  while (fetches < kMaxFetches && !frontier.empty()) {
    // Highest score first; among equals the one added last.
    std::stable_sort(frontier.begin(), frontier.end(), [](const Entry& a, const Entry& b) { return a.score < b.score; });
    Entry entry = std::move(frontier.back());
    frontier.pop_back();
    // The address is marked visited before the admission and robots checks, so a refused address
    // is never tried again, even when a later link gives it a higher score.
    if (!visited.insert(without_trailing_slashes(entry.url)).second) continue;
    auto parsed = parse(entry.url);
    if (!parsed || blocked(parsed->host)) continue;
    if (!admitted(parsed->host, entry.score, own)) continue;
    const bool allowed = co_await robots_ok(client, robots, parsed->url);
    if (!allowed) continue;

    ++fetches;
    auto got = co_await fetch(client, parsed->url);
    // The pause follows every fetch, whether it failed or not.
    co_await net::sleep_for(clock, kFetchPauseMs);
    if (!got) continue;
    // PDFs are never parsed; only the first one judged the project's own is kept.
    if (got->body.kind == Body::Kind::pdf) {
      if (pdf.empty() && pdf_is_its_own(got->url, link_domains, coin.coin, coin.name)) pdf = got->url;
      continue;
    }
    // Relative links resolve against the final address after redirects when that address parses,
    // and against the asked address otherwise.
    const std::string base = parse(got->url) ? got->url : parsed->url;
    // A starting address that redirects makes the target's domain the project's own.
    if (entry.depth == 0) {
      if (auto b = parse(base); b && !b->host.empty()) own.insert(base_domain(b->host));
    }
    // Pages at depth 0 and 1 give links; links on a depth-2 page are not read.
    const bool want_links = entry.depth < 2;
    // The lambda holds a view into got's body and a reference to `base`; both live in the
    // coroutine frame until the read comes back from the pool.
    auto reading = [html = parsed_part(got->body.bytes), &base, want_links] { return read_page(html, base, want_links); };
    ReadPage read;
    if (parse_pool) {
      auto off_loop = co_await parse_pool->blocking(std::move(reading));
      read = std::move(off_loop);
    } else {
      read = reading();
    }
    if (read.score > 11) {
      Candidate c;
      c.kept.first = Page{got->url, news::first_chars(read.title, kTitleChars), read.score, read.text_size};
      c.kept.second = std::move(read.focused);
      c.hash = read.hash;
      candidates.push_back(std::move(c));
    }
    for (auto& link : read.links) {
      // A link scoring under 5 is dropped; a PDF link is never queued and can only become the
      // remembered paper.
      const int32_t s = link_score(link.url, link.text) + coin_link_bonus(link.url, link.text, coin.coin);
      if (s < 5) continue;
      if (ends_in_pdf(link.url)) {
        if (pdf.empty() && pdf_is_its_own(link.url, link_domains, coin.coin, coin.name)) pdf = link.url;
        continue;
      }
      frontier.push_back({std::move(link.url), s, static_cast<uint8_t>(entry.depth + 1)});
    }
  }

  // A stable sort by score, highest first, keeps read order among equal scores, so the hash check
  // below keeps the best-scored, earliest-read copy of each text.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.kept.first.score > b.kept.first.score; });
  CrawlResult result;
  std::set<uint64_t> taken;
  for (auto& c : candidates) {
    if (result.pages.size() == kMaxKeptPages) break;
    if (!taken.insert(c.hash).second) continue;
    result.pages.push_back(std::move(c.kept));
  }
  // The paper is given up whenever at least one page was kept.
  if (result.pages.empty()) result.pdf = std::move(pdf);
  co_return result;
}

}  // namespace tw::feeds::unlock_docs
