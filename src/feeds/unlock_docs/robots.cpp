/*
 * Decides whether the reader may fetch a path under a site's robots.txt, and fetches each site's
 * file once per scan. robots_allows splits the text into groups of adjacent user-agent lines with
 * their allow and disallow rules. It uses the groups whose agent contains "tarnwick", else those
 * for "*", and lets the longest matching pattern win, with allow winning a tie. robots_ok derives
 * the origin and path from the URL, looks the origin up in the shared cache, fetches the file on a
 * miss and stores it there. A site with no readable file allows every path.
 */
#include "feeds/unlock_docs/robots.h"

#include "feeds/news/text.h"
#include "feeds/unlock_docs/text.h"

#include <boost/url/parse.hpp>

#include <cctype>
#include <vector>

namespace tw::feeds::unlock_docs {

namespace {

struct Rule {
  bool allow;
  std::string pattern;
};

struct Group {
  std::vector<std::string> agents;
  std::vector<Rule> rules;
};

// The pattern's pieces between "*"s matched left to right; a trailing "$" anchors the end.
bool matches(std::string_view pattern, std::string_view path) {
  bool anchored = false;
  // Trailing "$"s are stripped and mark the pattern as anchored. A pattern that then ends in "*"
  // is not anchored, because the star already takes any tail, as in "/a*$".
  while (!pattern.empty() && pattern.back() == '$') {
    pattern.remove_suffix(1);
    anchored = true;
  }
  if (anchored && pattern.ends_with("*")) anchored = false;
  std::vector<std::string_view> pieces;
  // Splits at each "*": "/a*b" gives "/a" and "b", "/a" gives one piece, and "*" gives two empty
  // pieces.
  for (size_t at = 0;;) {
    const size_t star = pattern.find('*', at);
    pieces.push_back(pattern.substr(at, star == std::string_view::npos ? std::string_view::npos : star - at));
    if (star == std::string_view::npos) break;
    at = star + 1;
  }
  // The first piece must be a prefix of the path. Each later piece is found at its first place
  // after the previous one. For example, "/p*.pdf$" on "/p/x.pdf" matches "/p", then finds ".pdf"
  // at 4; the end, 8, equals the path's size, so it matches.
  if (!path.starts_with(pieces[0])) return false;
  size_t end = pieces[0].size();
  for (size_t i = 1; i < pieces.size(); ++i) {
    const size_t found = path.find(pieces[i], end);
    if (found == std::string_view::npos) return false;
    end = found + pieces[i].size();
  }
  return !anchored || end == path.size();
}

// A pattern's weight for precedence is its length without the trailing "$"s.
size_t rule_length(std::string_view pattern) {
  while (!pattern.empty() && pattern.back() == '$') pattern.remove_suffix(1);
  return pattern.size();
}

}  // namespace

bool robots_allows(std::string_view text, std::string_view path) {
  std::vector<Group> groups;
  bool after_agent = false;
  // The loop runs while at is at most the size, so a last line without a newline is still read;
  // setting at past the size ends it.
  for (size_t at = 0; at <= text.size();) {
    const size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim_view(line);
    const size_t colon = line.find(':');
    // Lines without a colon, blank ones included, are skipped before after_agent is reset, so they
    // do not split a run of user-agent lines.
    if (colon == std::string_view::npos) continue;
    const std::string key = lower_ascii(trim_view(line.substr(0, colon)));
    const std::string_view value = trim_view(line.substr(colon + 1));
    if (key == "user-agent") {
      // Adjacent user-agent lines share one group; a user-agent line after any other keyed line
      // starts a new group. Agent names are lower-cased.
      if (after_agent && !groups.empty()) {
        groups.back().agents.push_back(lower_ascii(value));
      } else {
        groups.push_back({{lower_ascii(value)}, {}});
      }
      after_agent = true;
      continue;
    }
    // Any other keyed line, such as a sitemap, ends the run of agents.
    after_agent = false;
    // An empty allow or disallow value is ignored, and so are rules that come before any
    // user-agent line.
    if ((key == "allow" || key == "disallow") && !value.empty() && !groups.empty())
      groups.back().rules.push_back({key == "allow", std::string(value)});
  }
  // Rules from every group whose agents match are merged in file order.
  auto applying = [&](auto&& agent_matches) {
    std::vector<const Rule*> rules;
    bool any = false;
    for (const auto& g : groups) {
      bool hit = false;
      for (const auto& a : g.agents) hit = hit || agent_matches(a);
      if (!hit) continue;
      any = true;
      for (const auto& r : g.rules) rules.push_back(&r);
    }
    return std::pair(any, rules);
  };
  // Matching is by substring on the lower-cased name, so "Tarnwick/1.0" counts. The "*" groups are
  // used only when no group names the reader.
  auto [named, rules] = applying([](const std::string& a) { return a.find("tarnwick") != std::string::npos; });
  if (!named) rules = applying([](const std::string& a) { return a == "*"; }).second;
  const Rule* winner = nullptr;
  for (const Rule* r : rules) {
    if (!matches(r->pattern, path)) continue;
    const size_t len = rule_length(r->pattern);
    // A longer match replaces the current winner, and an allow of equal length replaces a
    // disallow; otherwise the earlier rule keeps its place.
    if (!winner || len > rule_length(winner->pattern) || (len == rule_length(winner->pattern) && r->allow && !winner->allow)) winner = r;
  }
  // No matching rule means the path is allowed.
  return !winner || winner->allow;
}

boost::asio::awaitable<bool> robots_ok(http::C& client, RobotsCache& cache, std::string url) {
  auto parsed = boost::urls::parse_uri(url);
  // A URL that does not parse is allowed without fetching anything.
  if (!parsed) co_return true;
  // g++ 12 at -O2 and above reports a false overlap in the string concatenation it inlines here
  // (its bug 105651).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  // The port belongs to the site: a server on another port of the host has robots.txt of its own.
  std::string origin = lower_ascii(std::string_view(parsed->scheme())) + "://" + lower_ascii(std::string_view(parsed->encoded_host()));
  // A URL ending its host with ":" but no digits gets no port in the origin.
  if (parsed->has_port() && !parsed->port().empty()) origin += ":" + std::string(parsed->port());
  std::string path(parsed->encoded_path());
  // The query is part of what the rules are matched against.
  if (parsed->has_query()) path += "?" + std::string(parsed->encoded_query());
#pragma GCC diagnostic pop
  // The outer optional says whether the origin was found in the cache; the inner one holds the
  // file's text, or nothing when it could not be read.
  std::optional<std::optional<std::string>> known;
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.sites.find(origin); it != cache.sites.end()) known = it->second;
  }
  if (!known) {
    // Capped on the decoded bytes: a small compressed answer can unpack to gigabytes. A file past
    // the cap counts as one that cannot be read.
    auto response = co_await client.get(origin + "/robots.txt", {}, kMaxRobotsBytes);
    std::optional<std::string> text;
    // Only a 2xx answer keeps a body, passed through news::valid_utf8.
    if (response && response->status >= 200 && response->status <= 299) text = news::valid_utf8(response->body);
    // Two crawls may both miss the cache and fetch the file; the later store overwrites the
    // earlier one.
    std::lock_guard lock(cache.mutex);
    cache.sites[origin] = text;
    known = std::move(text);
  }
  // An empty path is checked as "/".
  co_return !*known || robots_allows(**known, path.empty() ? std::string_view("/") : std::string_view(path));
}

}  // namespace tw::feeds::unlock_docs
