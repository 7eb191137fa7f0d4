/*
 * Holds the out-of-line parts of the HTTP layer. Header fields are kept as an ordered list of
 * name/value pairs, and set, get and get_all match names without regard to ASCII letter case. get
 * and post fill in an HttpRequest and forward it to HttpClient::request. The file also maps status
 * codes to standard reason phrases and gives two checks that classify an Error by text in its
 * message.
 */
#include "net/http.h"

#include <algorithm>
#include <cctype>

namespace tw::net {

namespace {
// Compares byte by byte after tolower. The cast to unsigned char keeps bytes above 127 from
// reaching tolower as negative values, which is undefined for it.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

// Every existing field whose name matches in any case is removed first, so after set exactly one
// field of that name remains, spelled as given here.
void HttpHeaders::set(std::string name, std::string value) {
  std::erase_if(fields_, [&](const HttpHeader& field) { return iequals(field.name, name); });
  add(std::move(name), std::move(value));
}

// Answers the first matching field when a name occurs more than once. The view refers to the
// stored value and lasts only while the headers are not changed.
std::optional<std::string_view> HttpHeaders::get(std::string_view name) const {
  for (const auto& field : fields_) {
    if (iequals(field.name, name)) return field.value;
  }
  return std::nullopt;
}

// Every matching value, in stored order; empty when the name is absent.
std::vector<std::string_view> HttpHeaders::get_all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& field : fields_) {
    if (iequals(field.name, name)) values.emplace_back(field.value);
  }
  return values;
}

// Only url and headers are set; every other request field keeps its default.
boost::asio::awaitable<Result<HttpResponse>> HttpClient::get(std::string url, HttpHeaders headers) {
  HttpRequest req;
  req.url = std::move(url);
  req.headers = std::move(headers);
  co_return co_await request(std::move(req));
}

boost::asio::awaitable<Result<HttpResponse>> HttpClient::post(std::string url, std::string body,
                                                              HttpHeaders headers) {
  HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.body = std::move(body);
  req.headers = std::move(headers);
  co_return co_await request(std::move(req));
}

// Codes not listed, including unknown ones within a known class, give an empty view.
std::string_view standard_reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// An error counts as a timeout only by its message text: any message containing "timed out"
// matches, wherever it came from.
bool is_timeout_error(const Error& error) { return error.message.find("timed out") != std::string::npos; }

// Matched by message text in the same way; the leading ": " requires the phrase to follow a colon
// rather than start the message.
bool is_body_limit_error(const Error& error) { return error.message.find(": body over ") != std::string::npos; }

}  // namespace tw::net
