// The process's HTTP client: libcurl's multi interface driven by one thread of its own. Requests from
// any task are handed to that thread; their completions resume the awaiting task on its own executor,
// never on the curl thread. Connections are kept alive and reused per host; responses are decoded from
// gzip/deflate; TLS peers are verified; proxies come from the environment as curl reads them
// (http_proxy, https_proxy, no_proxy); redirects are followed (http and https only, at most the request's max_redirects).
// An aborted request is removed from curl at once (its connection is closed).
#pragma once

#include "net/http.h"

#include <memory>
#include <string>

namespace tw::net {

struct CurlHttpClientConfig {
  // Sent with every request that does not name its own.
  std::string user_agent = "tarnwick/0.1";
};

class CurlHttpClient final : public HttpClient {
 public:
  // Fails ("http client: ...") when curl cannot be set up.
  static Result<std::shared_ptr<CurlHttpClient>> create(CurlHttpClientConfig config = {});
  // Requests still in flight end with the error "http client closed".
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  boost::asio::awaitable<Result<HttpResponse>> request(HttpRequest request) override;

  // Requests handed to curl and not finished yet.
  size_t in_flight() const;

  struct Impl;

 private:
  explicit CurlHttpClient(std::shared_ptr<Impl> impl);
  static boost::asio::awaitable<Result<HttpResponse>> run(std::shared_ptr<Impl> impl, HttpRequest request);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tw::net
