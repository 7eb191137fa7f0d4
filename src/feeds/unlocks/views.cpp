/*
 * Turns the merged unlocks into the JSON the page reads. view() prices one event from a matched
 * ticker or its own stored price, values its allocations, computes the move since the day's open
 * and picks its link; snapshot() feeds it the opens, all() and the status of an Unlocks within a
 * time window minus daily emissions, and coins() folds the same events into one row per project.
 */
#include "feeds/unlocks/views.h"

#include "base/endpoints.h"
#include "base/num.h"
#include "feeds/unlocks/unlocks.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>

namespace tw::feeds::unlocks {

namespace {

using nlohmann::json;

// Divisions by zero (no tokens, 0/0) yield NaN or infinity; these go out as null rather than as an
// invalid JSON number.
json num(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kLabels = {{
    {"insiders", "Team & insiders"},
    {"privateSale", "Investors"},
    {"publicSale", "Public sale"},
    {"ecosystem", "Ecosystem"},
    {"farming", "Rewards"},
    {"staking", "Staking"},
    {"liquidity", "Liquidity"},
    {"airdrop", "Airdrop"},
    {"noncirculating", "Treasury / reserve"},
}};

// Both categories are summed into the row's insider share.
bool is_insider(std::string_view cat) { return cat == "insiders" || cat == "privateSale"; }

}  // namespace

// A linear scan over the nine labels; an unknown category gets an empty view.
std::string_view cat_name(std::string_view category) {
  for (const auto& [cat, label] : kLabels)
    if (cat == category) return label;
  return {};
}

std::unordered_set<std::string> daily_emissions(const std::vector<Event>& events) {
  // Keys are views of the events' slugs, so `events` must outlive the map; floor_div puts pre-1970
  // times on the earlier day.
  std::map<std::string_view, std::vector<int64_t>> days;
  for (const Event& e : events) days[e.slug].push_back(base::floor_div(e.ts, kDayMs));
  for (auto& [slug, list] : days) {
    std::sort(list.begin(), list.end());
    // Duplicates removed so several unlocks on one day count as one day.
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  std::unordered_set<std::string> out;
  for (const Event& e : events) {
    // Every slug was inserted by the first loop, so operator[] here only finds.
    const std::vector<int64_t>& list = days[e.slug];
    const int64_t day = base::floor_div(e.ts, kDayMs);
    // Counts distinct days in [day - 3, day + 3]; for days 100, 103, 106 only day 103 sees three,
    // while day 100 sees just 100 and 103.
    auto lo = std::lower_bound(list.begin(), list.end(), base::sat_sub(day, 3));
    auto hi = std::upper_bound(list.begin(), list.end(), base::sat_add(day, 3));
    if (hi - lo >= 3) out.insert(e.id);
  }
  return out;
}

std::string unlock_page(std::string_view site, std::string_view slug) {
  // Unreserved characters only, so '/', ' ', '?' and '#' are percent-encoded and the slug stays
  // one path segment.
  return std::string(site) + "/unlocks/" + boost::urls::encode(slug, boost::urls::unreserved_chars);
}

std::string site_base() { return base::endpoint("defillama.site", "https://defillama.com"); }

json view(const Event& e, const Ticks& ticks, bool has_open, double open) {
  // Matches the coin against the tickers, using the event's own price to judge the match, and
  // links to the configured site.
  return view(e, match_symbol(e.coin, ticks, e.price), has_open, open, site_base());
}

json view(const Event& e, const std::optional<Match>& matched, bool has_open, double open, std::string_view site) {
  // Without a match the stored price values the row and every allocation.
  const double price = matched ? matched->price : e.price;
  double insiders = 0;
  json allocs = json::array();
  for (const Alloc& a : e.allocs) {
    if (is_insider(a.cat)) insiders += a.tokens;
    allocs.push_back({{"to", a.to}, {"cat", a.cat}, {"cat_name", cat_name(a.cat)}, {"tokens", num(a.tokens)},
                      {"usd", num(a.tokens * price)}});
  }
  json since = nullptr;
  // The open is the contract's; the price per token.
  if (matched && has_open && open > 0)
    since = num((matched->price / (open / tokens_per_contract(matched->symbol)) - 1) * 100);
  std::string url;
  // Document unlocks link their source, dataset unlocks the site's page, and manual entries have
  // no link.
  if (e.docs) url = e.src;
  else if (!e.manual) url = unlock_page(site, e.slug);
  return json{
      {"id", e.id},
      {"ts", e.ts},
      {"name", e.name},
      {"coin", e.coin},
      {"symbol", matched ? matched->symbol : std::string()},
      {"tokens", num(e.tokens)},
      {"price", num(price)},
      {"usd", num(price * e.tokens)},
      {"pct_circ", e.circ > 0 ? num(e.tokens / e.circ * 100) : json(nullptr)},
      {"insider_pct", num(insiders / e.tokens * 100)},
      {"allocs", std::move(allocs)},
      {"since_pct", std::move(since)},
      {"url", std::move(url)},
      {"slug", e.slug},
      {"manual", e.manual && !e.docs},
      {"docs", e.docs},
  };
}

json snapshot(const Unlocks& u, const Ticks& ticks, int64_t now) {
  const PriceIndex prices(ticks);
  const Opens opens = u.opens();
  const std::vector<Event> events = u.all();
  // Computed over every event, not just the window, so a run that straddles a window edge is still
  // recognised.
  const std::unordered_set<std::string> skip = daily_emissions(events);
  const std::string site = site_base();
  // Saturating bounds; both ends are inclusive by the checks below.
  const int64_t from = base::sat_sub(now, kSnapshotBackMs);
  const int64_t to = base::sat_add(now, kSnapshotAheadMs);
  json items = json::array();
  for (const Event& e : events) {
    if (e.ts < from || e.ts > to || skip.contains(e.id)) continue;
    const std::optional<Match> matched = prices.match(e.coin, e.price);
    bool has_open = false;
    double open = 0;
    if (matched) {
      // The open is looked up by the matched symbol and the event's UTC day; no match means no
      // open.
      auto it = opens.find(open_key(matched->symbol, e.ts));
      if (it != opens.end()) {
        has_open = true;
        open = it->second;
      }
    }
    items.push_back(view(e, matched, has_open, open, site));
  }
  const Status status = u.status();
  return json{{"items", std::move(items)}, {"updated", u.fetched()}, {"ok", status.ok}, {"note", status.note}};
}

json coins(const Unlocks& u, const Ticks& ticks, int64_t now) {
  const PriceIndex prices(ticks);
  struct Project {
    // Points into `events`, which lives until the rows are built; all() is in time order, so this
    // is the project's earliest unlock.
    const Event* first;
    std::optional<int64_t> next;
    std::optional<int64_t> last;
  };
  const std::vector<Event> events = u.all();
  std::map<std::string_view, Project> projects;
  for (const Event& e : events) {
    auto [it, added] = projects.try_emplace(e.slug, Project{&e, std::nullopt, std::nullopt});
    Project& p = it->second;
    // An unlock at exactly `now` counts as the last one, not the next.
    if (e.ts > now) p.next = p.next ? std::min(*p.next, e.ts) : e.ts;
    else p.last = p.last ? std::max(*p.last, e.ts) : e.ts;
  }
  std::vector<json> rows;
  rows.reserve(projects.size());
  for (const auto& [slug, p] : projects) {
    const std::optional<Match> matched = prices.match(p.first->coin, p.first->price);
    rows.push_back({{"slug", p.first->slug},
                    {"coin", p.first->coin},
                    {"name", p.first->name},
                    {"symbol", matched ? matched->symbol : std::string()},
                    {"next", p.next ? json(*p.next) : json(nullptr)},
                    {"last", p.last ? json(*p.last) : json(nullptr)}});
  }
  // The map yields slug order; the stable sort by coin keeps that order among projects of one
  // coin.
  std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
    return a["coin"].get_ref<const std::string&>() < b["coin"].get_ref<const std::string&>();
  });
  return json(std::move(rows));
}

}  // namespace tw::feeds::unlocks
