/*
 * Holds the host lists and small helpers for hosts and links. host_is matches an entry or any
 * subdomain of it, and blocked lower-cases a host before checking the blocked list. base_domain
 * cuts a host down to its last labels, and source_url picks the link shown for a coin.
 */
#include "feeds/unlock_docs/sites.h"

#include "feeds/unlock_docs/text.h"

#include <vector>

namespace tw::feeds::unlock_docs {

// Entries are bare lower-case domains. host_is also matches their subdomains, so one entry covers
// "docs.coingecko.com".
const std::array<std::string_view, 34> kBlockedHosts = {
    // market-data, token-unlock, tokenomics and token-sale trackers
    "coingecko.com", "coinmarketcap.com", "defillama.com", "llama.fi", "tokenunlocks.app", "tokenomist.ai",
    "cryptorank.io", "messari.io", "dropstab.com", "icodrops.com", "coincarp.com", "chainbroker.io",
    "tokeninsight.com",
    // exchanges
    "binance.com", "coinbase.com", "okx.com", "bybit.com",
    // social networks, messaging and video
    "twitter.com", "x.com", "t.me", "telegram.org", "discord.com", "discord.gg", "reddit.com", "facebook.com",
    "youtube.com", "instagram.com", "linkedin.com",
    // code hosting
    "github.com",
    // app stores
    "apps.apple.com", "play.google.com",
    // block explorers
    "etherscan.io", "bscscan.com", "solscan.io"};

const std::array<std::string_view, 7> kDocHosts = {"gitbook.io",   "gitbook.com", "readthedocs.io", "mintlify.app",
                                                   "readme.io",    "github.io",   "notion.site"};

const std::array<std::string_view, 5> kBlogHosts = {"medium.com", "substack.com", "mirror.xyz", "hashnode.dev",
                                                    "hashnode.com"};

bool host_is(std::string_view host, std::string_view entry) {
  if (host == entry) return true;
  // The dot check keeps "box.com" from matching "x.com", and the length test guarantees that
  // character exists.
  return host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.';
}

std::string base_domain(std::string_view host) {
  while (host.starts_with("www.")) host.remove_prefix(4);
  const std::string lower = lower_ascii(host);
  std::vector<std::string_view> labels;
  std::string_view rest = lower;
  while (true) {
    const size_t dot = rest.find('.');
    labels.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // A host of one or two labels, including one with no dot, comes back whole.
  if (labels.size() < 3) return lower;
  const size_t n = labels.size();
  // A two-letter last label after one of at most three letters keeps three labels.
  // "docs.project.co.uk" gives "project.co.uk", and "docs.abc.io" stays whole as well.
  const size_t keep = labels[n - 1].size() == 2 && labels[n - 2].size() <= 3 ? 3 : 2;
  std::string out;
  for (size_t i = n - keep; i < n; ++i) {
    if (!out.empty()) out += '.';
    out += labels[i];
  }
  return out;
}

bool blocked(std::string_view host) {
  return host_in(lower_ascii(host), kBlockedHosts);
}

std::string source_url(const DocCoin& coin) {
  if (coin.schedule)
    for (const Group& g : coin.schedule->groups)
      if (g.url.starts_with("http")) return g.url;
  if (!coin.pages.empty()) return coin.pages.front().url;
  return coin.pdf;
}

}  // namespace tw::feeds::unlock_docs
