// The HTTP client contract. Modules code against HttpClient; the process uses CurlHttpClient
// (net/http_client.h) and tests may substitute their own implementation.
//
// A response of any status is a success at this level: callers read status, headers and body and
// decide. Errors are transport failures only (connection, TLS, time-out, malformed response): their
// message names the method and the address, and says "timed out" for a time-out.
// An awaiting task that is aborted gives its request up at once (the request throws
// operation_aborted into the task, like every awaited operation).
#pragma once

#include "base/error.h"
#include "net/address_guard.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::net {

struct HttpHeader {
  std::string name;
  std::string value;
};

// Header fields in the order received or added; lookups ignore the case of the name.
class HttpHeaders {
 public:
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<HttpHeader> fields) : fields_(fields) {}

  void add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }
  // Replaces every field of that name by one.
  void set(std::string name, std::string value);
  // The first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<HttpHeader>& fields() const { return fields_; }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  void clear() { fields_.clear(); }

 private:
  std::vector<HttpHeader> fields_;
};

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST"; other verbs are sent as given
  std::string url;             // absolute http:// or https:// address
  HttpHeaders headers;
  std::string body;  // sent for POST (an empty body is sent as Content-Length: 0)
  // Whole exchange, connection included.
  std::chrono::milliseconds timeout{15000};
  std::string user_agent;  // empty: the client's own
  // A (decoded) body longer than this fails the request with "... body over N bytes", at once when
  // the response declares a longer length; 0: no limit.
  size_t max_body_bytes = 0;
  // Redirects followed before the request fails; 0: none is followed and the 3xx answer is returned.
  long max_redirects = 10;
  // Peers the request may connect to (net/address_guard.h). A guarded request fails with "...:
  // address not allowed (ADDRESS)" at the first refused hop, and goes around any proxy of the
  // environment, since the proxy's address is not the one to check.
  Reach reach = Reach::any;
};

struct HttpResponse {
  int status = 0;
  // From the status line; HTTP/2 has none, and then it is the standard phrase of the status.
  std::string reason;
  HttpHeaders headers;  // of the final response (after redirects)
  std::string body;     // decoded (gzip and deflate are undone)
  std::string url;      // effective address after redirects
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  virtual boost::asio::awaitable<Result<HttpResponse>> request(HttpRequest request) = 0;

  boost::asio::awaitable<Result<HttpResponse>> get(std::string url, HttpHeaders headers = {});
  boost::asio::awaitable<Result<HttpResponse>> post(std::string url, std::string body, HttpHeaders headers = {});
};

// "OK", "Too Many Requests", ...; empty for a code without a standard phrase.
std::string_view standard_reason(int status);

// True for the message of a time-out error produced by an HttpClient.
bool is_timeout_error(const Error& error);

// True for the error of a request whose body passed its max_body_bytes.
bool is_body_limit_error(const Error& error);

}  // namespace tw::net
