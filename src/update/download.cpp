/*
 * Downloads a file as a run of HTTP range requests. Each 206 piece is appended only after its
 * Content-Range is checked to start where the data ends, to match the body length, and to keep the
 * same total. A 200 reply to the first request is taken as the whole file. The loop stops when the
 * announced total is reached or, with no total, on a short piece or a 416 after some data; every
 * path enforces max_bytes.
 */
#include "update/download.h"

#include <charconv>
#include <string_view>

#include "net/http.h"

namespace tw::update {

namespace {

struct ContentRange {
  uint64_t first = 0, last = 0;
  std::optional<uint64_t> total;
};

// A whole-string decimal parse: empty text, a sign, trailing characters or overflow all give
// nullopt.
std::optional<uint64_t> to_number(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "bytes 0-1023/4096" or "bytes 0-1023/*"
std::optional<ContentRange> parse_content_range(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  auto dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  auto first = to_number(v.substr(0, dash)), last = to_number(v.substr(dash + 1, slash - dash - 1));
  // Rejects a reversed range, and a total that does not lie past the last byte: "0-1023/1024" is
  // accepted, but "0-1023/1023" is not.
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange r{*first, *last, std::nullopt};
  std::string_view total = v.substr(slash + 1);
  if (total != "*") {
    r.total = to_number(total);
    if (!r.total || *r.total <= *last) return std::nullopt;
  }
  return r;
}

std::string too_large(size_t max) { return "the update is larger than " + std::to_string(max) + " bytes"; }

}  // namespace

net::Task<tw::Result<std::string>> download(net::HttpClient& http, std::string url, DownloadConfig config,
                                            OnChunk on_chunk) {
  // A chunk size of zero would make the range's end underflow, so it is raised to 1.
  const size_t chunk = config.chunk_bytes > 0 ? config.chunk_bytes : 1;
  std::string data;
  std::optional<uint64_t> total;
  for (;;) {
    net::HttpRequest request;
    request.url = url;
    request.timeout = config.request_timeout;
    // Asks for the chunk that follows what is already held: with 1 MiB chunks and 2097152 bytes
    // held, the header is "bytes=2097152-3145727".
    request.headers.add("Range", "bytes=" + std::to_string(data.size()) + "-" + std::to_string(data.size() + chunk - 1));
    // Ranges count the bytes as stored; a compressed transfer would count others.
    request.headers.add("Accept-Encoding", "identity");
    auto response = co_await http.request(std::move(request));
    if (!response) co_return std::unexpected(response.error());

    if (response->status == 200) {
      // A full reply after pieces have already arrived means the server stopped honouring ranges,
      // and appending it would repeat the start of the file.
      if (!data.empty()) co_return tw::fail("the download server stopped sending pieces of " + url);
      std::optional<uint64_t> announced;
      if (auto length = response->headers.get("Content-Length")) announced = to_number(*length);
      if (response->body.size() > config.max_bytes) co_return tw::fail(too_large(config.max_bytes));
      data = std::move(response->body);
      if (on_chunk) on_chunk(data.size(), announced);
      co_return data;
    }
    // Without a total, a file whose length is an exact multiple of the chunk ends with a full
    // piece, so the request past the end gets 416, and that counts as completion.
    if (response->status == 416 && !data.empty() && !total) co_return data;  // the end of a file of unknown length
    if (response->status != 206)
      co_return tw::fail("HTTP " + std::to_string(response->status) + " for " + url);

    auto header = response->headers.get("Content-Range");
    auto range = header ? parse_content_range(*header) : std::nullopt;
    if (!range || range->first != data.size() || range->last - range->first + 1 != response->body.size() ||
        (total && range->total != total))
      co_return tw::fail("the download server sent a piece that does not fit (" +
                         std::string(header ? *header : "no Content-Range") + ")");
    total = range->total;
    if ((total && *total > config.max_bytes) || data.size() + response->body.size() > config.max_bytes)
      co_return tw::fail(too_large(config.max_bytes));
    data += response->body;
    if (on_chunk) on_chunk(response->body.size(), total);
    // With a total, the download finishes on reaching it; without one, a piece shorter than the
    // chunk is the last.
    if (total ? data.size() == *total : response->body.size() < chunk) co_return data;
  }
}

}  // namespace tw::update
