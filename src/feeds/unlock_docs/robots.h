// robots.txt for the unlock-document reader: the rules that apply to its agent name ("tarnwick"),
// else those for "*", and the per-scan cache of each site's file. A site whose robots.txt cannot be
// fetched, answers outside 200-299, cannot be read or is larger than 512 KiB once decoded allows
// everything.
#pragma once

#include "feeds/unlock_docs/client.h"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tw::feeds::unlock_docs {

inline constexpr size_t kMaxRobotsBytes = 512 * 1024;

// One per scan, shared by all its crawls: site origin ("https://host") -> the file's text, or none.
// The lock is held only to look up and to store, never across a request.
struct RobotsCache {
  std::mutex mutex;
  std::map<std::string, std::optional<std::string>, std::less<>> sites;
};

// Whether `path` (with "?query" when there is one) may be read under the robots.txt `text`.
bool robots_allows(std::string_view text, std::string_view path);

// Whether the reader may fetch `url`, asking the site for its robots.txt the first time in a scan.
boost::asio::awaitable<bool> robots_ok(http::C& client, RobotsCache& cache, std::string url);

}  // namespace tw::feeds::unlock_docs
