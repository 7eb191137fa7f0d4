// Small pieces the trainer's history clients share: the HTTP status text of their errors, response
// bodies fit for an error text, the JSON reading of a body, addresses built with every query value
// percent-encoded, and how long a request keeps retrying a venue it cannot reach.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/json.h"

namespace tw::net {
class HttpClient;
}

namespace tw::bt::web {

// "429 Too Many Requests": the numeric code, a blank and the standard reason phrase.
std::string status_text(int status);

// The body as text for an error message: invalid UTF-8 replaced by U+FFFD and cut to at most
// `max_chars` characters (an HTML error page must not flood the page's message).
std::string body_text(std::string_view body, size_t max_chars = 300);

// The body read as JSON, or the decoding error.
Result<nlohmann::json> parse_body(std::string_view body);

// base + path + "?" + key=value pairs joined by "&", each value percent-encoded.
std::string url(std::string_view base, std::string_view path,
                const std::vector<std::pair<std::string_view, std::string>>& query = {});

// `given` when a test injected one, else an HTTP client of the client's own ("http client" when it
// cannot be made).
Result<std::shared_ptr<net::HttpClient>> own_client(std::shared_ptr<net::HttpClient> given, const std::string& user_agent);

// A path segment, percent-encoded.
std::string segment(std::string_view text);

// One request's patience with network failures (no answer at all, as opposed to an HTTP error):
// counted from its first failure, it runs out when waiting `wait_ms` more before the next attempt
// would pass `give_up_after_ms`. A limit of 0 never runs out; the attempt count still bounds it.
class NetworkPatience {
 public:
  explicit NetworkPatience(int64_t give_up_after_ms) : give_up_after_ms_(give_up_after_ms) {}

  // Called on each network failure, with the steady clock's now.
  bool exhausted(int64_t now_ms, int64_t wait_ms) {
    if (!first_failure_ms_) first_failure_ms_ = now_ms;
    return give_up_after_ms_ > 0 && now_ms + wait_ms - *first_failure_ms_ > give_up_after_ms_;
  }

 private:
  int64_t give_up_after_ms_;
  std::optional<int64_t> first_failure_ms_;
};

}  // namespace tw::bt::web
