// DefiLlama's public token-emissions dataset (its emissions index) read into the calendar's dated
// cliff unlocks: every unlock event of a project inside the time window that names at least one
// recipient with a positive amount becomes one Event.
#pragma once

#include "base/error.h"
#include "feeds/unlocks/event.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tw::net {
class HttpClient;
class Runtime;
}

namespace tw::feeds::unlocks {

inline constexpr std::string_view kIndexPath = "/emissionsIndex";

struct DownloadConfig {
  DownloadConfig();  // the address from base::endpoint ("defillama.datasets")

  std::string datasets_base;  // https://defillama-datasets.llama.fi
  std::chrono::milliseconds timeout{120'000};
  // The whole index is held in memory; an answer past this is refused while it is read.
  size_t max_body_bytes = size_t{256} << 20;
};

// One GET of the index. Failures are texts: the client's own (no connection, time-out), "HTTP {code}
// {reason}" for a status outside 2xx, "answer over {size}" past the body limit, "not JSON: {why}".
// With a run time the body is parsed on its blocking pool (the index runs to tens of megabytes).
boost::asio::awaitable<Result<nlohmann::json>> download(net::HttpClient& http, const DownloadConfig& config,
                                                        net::Runtime* rt = nullptr);

// The events of the index with from <= ts <= to (ms), by time; equal times keep the dataset's order.
// Never fails: what cannot be read is skipped.
std::vector<Event> parse_index(const nlohmann::json& index, int64_t from, int64_t to);

// White space trimmed from both ends and the rest in upper case, both by Unicode's rules.
std::string upper_trimmed(std::string_view text);
// White space (Unicode's) trimmed from both ends.
std::string trimmed(std::string_view text);

}  // namespace tw::feeds::unlocks
