// The reading half of the unlock-document scan: for one coin, the project's own pages, starting from
// the user's pages and the links CoinGecko lists, following links that look like tokenomics or
// vesting documentation for two levels, and at most three pages whose text talks about vesting and
// unlocks, each cut to the passages that matter; or, when no page qualified, the address of the
// project's own paper.
//
// Polite by construction: only the project's own domains, the documentation and blog services,
// or addresses the project or the user gave; never a blocked host; robots.txt obeyed for the agent
// "tarnwick"; at most 16 fetches per coin, one at a time, 250 ms after each. A crawl never fails:
// whatever cannot be read is skipped.
#pragma once

#include "base/clock.h"
#include "feeds/unlock_docs/client.h"
#include "feeds/unlock_docs/inbox.h"
#include "feeds/unlock_docs/records.h"
#include "feeds/unlock_docs/robots.h"

#include "net/runtime.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::feeds::unlock_docs {

inline constexpr int kMaxFetches = 16;
inline constexpr int64_t kFetchPauseMs = 250;
inline constexpr size_t kMaxKeptPages = 3;
inline constexpr size_t kTitleChars = 120;

struct CrawlResult {
  std::vector<KeptPage> pages;  // (page, its focused text): at most 3, highest score first
  std::string pdf;              // the project's own paper, only when no page was kept
};

// Pages are read (parsed and scored) on `parse_pool`'s blocking threads when one is given: a large
// or broken page must not hold up the I/O threads that carry the market feeds.
boost::asio::awaitable<CrawlResult> crawl(http::C& client, const DocCoin& coin, RobotsCache& robots, base::Clock& clock,
                                          net::Runtime* parse_pool = nullptr);

// Pages are parsed from their first 4 MiB only (cut before a character, never inside one): the
// kept text is at most 30,000 characters anyway, and a page may come in at up to 25 MiB.
inline constexpr size_t kMaxParsedBytes = 4 * 1024 * 1024;
std::string_view parsed_part(std::string_view html);

// Whether a PDF at `url` is the project's own: never an audit; yes on one of the coin's own link
// domains or a documentation host; else when its file name holds the ticker (3 characters or more)
// or the name's letters and digits (4 or more).
bool pdf_is_its_own(std::string_view url, const std::set<std::string, std::less<>>& link_domains, std::string_view ticker,
                    std::string_view name);

// The fingerprint of what a scan saved for a coin: SipHash-1-3 with the zero key over each page's
// address and text, then the PDF's length and its first 64 KiB.
uint64_t text_hash(const std::vector<KeptPage>& pages, std::string_view pdf_bytes);

}  // namespace tw::feeds::unlock_docs
