// One page fetch of the unlock-document reader: the crawl's pages and the scan's PDF. A success is
// the address after redirects and either page text (decoded as UTF-8, invalid sequences replaced) or
// PDF bytes; anything else is an error text: the client's own for transport and reading errors,
// "HTTP 404 Not Found" for a status outside 200-299, "too big" past 25 MiB (refused from a declared
// length without reading), "not a page (image/png)" for other content types.
#pragma once

#include "feeds/unlock_docs/client.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <string>

namespace tw::feeds::unlock_docs {

inline constexpr size_t kMaxFetchBytes = 26'214'400;
inline constexpr std::string_view kFetchAccept = "text/html,application/pdf;q=0.9,*/*;q=0.5";

struct Body {
  enum class Kind { text, pdf } kind = Kind::text;
  std::string bytes;  // page text (UTF-8) or the PDF's bytes
};

struct Fetched {
  std::string url;  // after redirects
  Body body;
};

boost::asio::awaitable<std::expected<Fetched, std::string>> fetch(http::C& client, std::string url);

}  // namespace tw::feeds::unlock_docs
