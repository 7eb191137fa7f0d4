/*
 * Fetches one page or PDF for the unlock-document reader and sorts the reply. Transport failures,
 * non-2xx statuses and unwanted content types become error texts. A PDF is recognised by its
 * content type or by a "%PDF" prefix, ahead of any text check.
 */
#include "feeds/unlock_docs/fetch.h"

#include "feeds/news/text.h"

#include <cctype>

namespace tw::feeds::unlock_docs {

namespace {

// The content type lower-cased; empty when missing or holding bytes other than tab and printable ASCII.
std::string content_type(const net::HttpResponse& response) {
  auto value = response.headers.get("content-type");
  if (!value) return {};
  std::string out;
  for (char c : *value) {
    const auto u = static_cast<unsigned char>(c);
    // A control byte other than tab empties the whole type, which then takes the "no type" text
    // path.
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return {};
    out += static_cast<char>(std::tolower(u));
  }
  return out;
}

}  // namespace

boost::asio::awaitable<std::expected<Fetched, std::string>> fetch(http::C& client, std::string url) {
  net::HttpHeaders headers;
  headers.add("Accept", std::string(kFetchAccept));
  auto response = co_await client.get(std::move(url), std::move(headers), kMaxFetchBytes);
  if (!response) {
    // Hitting the body limit, whether from a declared length or from decoded bytes, is reported as
    // "too big".
    if (net::is_body_limit_error(response.error())) co_return std::unexpected(std::string("too big"));
    co_return std::unexpected(response.error().message);
  }
  if (response->status < 200 || response->status > 299) {
    const std::string_view reason = net::standard_reason(response->status);
    co_return std::unexpected("HTTP " + std::to_string(response->status) + " " +
                              (reason.empty() ? std::string("<unknown status code>") : std::string(reason)));
  }
  const std::string type = content_type(*response);
  Fetched out;
  out.url = response->url;
  if (type.find("pdf") != std::string::npos || response->body.starts_with("%PDF")) {
    out.body = {Body::Kind::pdf, std::move(response->body)};
  } else if (type.empty() || type.find("html") != std::string::npos || type.find("text/plain") != std::string::npos) {
    out.body = {Body::Kind::text, news::valid_utf8(response->body)};
  } else {
    co_return std::unexpected("not a page (" + type + ")");
  }
  co_return out;
}

}  // namespace tw::feeds::unlock_docs
