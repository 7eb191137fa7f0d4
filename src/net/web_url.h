// Web addresses read the way a browser reads them (the WHATWG URL Standard's steps, for http and
// https): what a page links to, resolved against the page's own address, written out in one form so
// two spellings of one address compare equal. Parsing and resolution are Boost.URL's; before it the
// browser's pre-steps apply: leading and trailing control characters and spaces are stripped, tabs
// and line breaks anywhere are dropped, "\" counts as "/" before the query, spaces, quotes, angle
// brackets and non-ASCII bytes are percent-encoded. After it the scheme and host are lower-cased,
// the scheme's default port is dropped, an empty path becomes "/", dot segments are removed and the
// fragment is cut off. Percent-encoded bytes already there are left as written ("%7E" stays).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::net {

// The absolute http or https address `text` names, written out; none when it does not parse, has no
// host, or names another scheme (mailto:, javascript:, ftp:, data:).
std::optional<std::string> web_url(std::string_view text);

// `ref` (absolute, or relative to `base`: "../x", "//host/p", "?q", "") resolved against the absolute
// address `base`; none as above, or when `base` is not itself a web address.
std::optional<std::string> web_url(std::string_view ref, std::string_view base);

}  // namespace tw::net
