/*
 * Wraps the reader's HTTP client: one process-wide instance over a curl client, plus a GET that
 * puts the reader's agent, timeout, redirect cap, body cap and reach on every request it sends.
 */
#include "feeds/unlock_docs/client.h"

#include "base/endpoints.h"
#include "net/http_client.h"

#include <mutex>

namespace tw::feeds::unlock_docs::http {

net::Reach reach_from_endpoints() {
  // Exact match only: the endpoints document's "*" entry (every other service on loopback) never
  // opens loopback to the reader.
  return base::endpoint("unlock_docs.reach", "public") == "loopback" ? net::Reach::loopback_only : net::Reach::public_only;
}

// Reads the reach once, at construction; a later change to the endpoints document does not reach
// an existing client.
C::C(std::shared_ptr<net::HttpClient> client) : C(std::move(client), reach_from_endpoints()) {}
C::C(std::shared_ptr<net::HttpClient> client, net::Reach reach) : client_(std::move(client)), reach_(reach) {}

// The static mutex makes the first creation happen once. A curl failure leaves `made` null, so the
// next call tries again instead of keeping the error.
Result<std::shared_ptr<C>> C::shared() {
  static std::mutex mutex;
  static std::shared_ptr<C> made;
  std::lock_guard lock(mutex);
  if (!made) {
    auto curl = net::CurlHttpClient::create({.user_agent = std::string(kUserAgent)});
    if (!curl) return std::unexpected(curl.error());
    made = std::make_shared<C>(std::move(*curl));
  }
  return made;
}

// Headers and url are taken by value and moved into the request; a max_body_bytes of 0 puts no cap
// on the body.
boost::asio::awaitable<Result<net::HttpResponse>> C::get(std::string url, net::HttpHeaders headers, size_t max_body_bytes) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.timeout = kTimeout;
  request.user_agent = std::string(kUserAgent);
  request.max_redirects = kMaxRedirects;
  request.max_body_bytes = max_body_bytes;
  request.reach = reach_;
  co_return co_await client_->request(std::move(request));
}

}  // namespace tw::feeds::unlock_docs::http
