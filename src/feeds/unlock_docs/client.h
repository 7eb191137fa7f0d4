// The unlock-document reader's HTTP client: one process-wide client, created on first use, that the
// crawl, its page fetches, the robots.txt requests and the scan's CoinGecko requests share. Every
// request carries the reader's own agent name, ends after 25 s, follows at most 6 redirects and
// reaches public addresses only: the addresses it fetches come from project pages and from the
// user, so the client itself keeps them off this machine and its network. The endpoints document can
// turn that round for tests ("unlock_docs.reach": "loopback"): then the reader reaches loopback only
// and looks no name up, so a crawl's guessed "docs." address never reaches the name service.
#pragma once

#include "base/error.h"
#include "net/http.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace tw::feeds::unlock_docs::http {

inline constexpr std::string_view kUserAgent = "Mozilla/5.0 (compatible; Tarnwick/1.0; personal unlock calendar)";
inline constexpr std::chrono::milliseconds kTimeout{25'000};
inline constexpr long kMaxRedirects = 6;

class C {
 public:
  // Over any client (tests hand in their own), with the reach of the endpoints document.
  explicit C(std::shared_ptr<net::HttpClient> client);
  C(std::shared_ptr<net::HttpClient> client, net::Reach reach);

  // The process-wide client; none when curl cannot be set up.
  static Result<std::shared_ptr<C>> shared();

  // A GET with the reader's settings; `max_body_bytes` 0 reads any length.
  boost::asio::awaitable<Result<net::HttpResponse>> get(std::string url, net::HttpHeaders headers = {}, size_t max_body_bytes = 0);

  net::Reach reach() const { return reach_; }

 private:
  std::shared_ptr<net::HttpClient> client_;
  net::Reach reach_;
};

// public_only, or loopback_only when the endpoints document says "unlock_docs.reach": "loopback".
net::Reach reach_from_endpoints();

}  // namespace tw::feeds::unlock_docs::http
