/*
 * Holds the shared helpers of the history clients: error-message text for HTTP statuses and
 * response bodies, safe JSON decoding, address building and selection of the HTTP client. Bodies
 * are walked one UTF-8 sequence at a time, so an error text never carries invalid bytes.
 */
#include "bt/history/web.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "net/http.h"
#include "net/http_client.h"

namespace tw::bt::web {

std::string status_text(int status) {
  const std::string_view reason = net::standard_reason(status);
  std::string out = std::to_string(status);
  // A code with no standard reason phrase, such as 599, gives just "599" with no trailing blank.
  if (!reason.empty()) {
    out += ' ';
    out += reason;
  }
  return out;
}

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, 0 when it is not one.
size_t utf8_sequence(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  size_t len = 0;
  uint32_t cp = 0;
  // Lead bytes 0x80–0xC1 and 0xF5–0xFF are rejected, covering stray continuation bytes and
  // overlong two-byte forms. For example, "\xE2\x82\xAC" decodes to 0x20AC with length 3.
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
  else return 0;
  // A sequence cut off by the end of the input is invalid, and this check must come before any
  // continuation byte is read.
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // This rejects overlong three- and four-byte forms, UTF-16 surrogates and code points above
  // U+10FFFF.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return len;
}

}  // namespace

std::string body_text(std::string_view body, size_t max_chars) {
  std::string out;
  size_t chars = 0;
  while (!body.empty() && chars < max_chars) {
    const size_t len = utf8_sequence(body);
    // Each invalid byte becomes one U+FFFD and counts as one character. Scanning then resumes at
    // the next byte, so a valid sequence that follows is kept.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      body.remove_prefix(1);
    } else {
      out.append(body.substr(0, len));
      body.remove_prefix(len);
    }
    ++chars;
  }
  return out;
}

Result<nlohmann::json> parse_body(std::string_view body) {
  try {
    return nlohmann::json::parse(body);
  } catch (const std::exception& e) {
    return fail(std::string("error decoding response body: ") + e.what());
  }
}

std::string url(std::string_view base, std::string_view path,
                const std::vector<std::pair<std::string_view, std::string>>& query) {
  std::string out(base);
  out += path;
  char sep = '?';
  for (const auto& [key, value] : query) {
    out += sep;
    out += key;
    out += '=';
    // Only the value is encoded; keys are appended as given.
    out += boost::urls::encode(value, boost::urls::unreserved_chars);
    sep = '&';
  }
  return out;
}

Result<std::shared_ptr<net::HttpClient>> own_client(std::shared_ptr<net::HttpClient> given, const std::string& user_agent) {
  if (given) return given;
  auto made = net::CurlHttpClient::create({.user_agent = user_agent});
  if (!made) return fail("http client");
  return std::shared_ptr<net::HttpClient>(std::move(*made));
}

std::string segment(std::string_view text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

}  // namespace tw::bt::web
