// Fetches the update archive in pieces (HTTP range requests), so that progress can be told while it
// arrives. A server that ignores ranges answers the first request with the whole file, which then
// counts as one piece. The pieces must join up exactly; anything else is an error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "net/runtime.h"

namespace tw::net {
class HttpClient;
}

namespace tw::update {

struct DownloadConfig {
  size_t chunk_bytes = 1u << 20;
  size_t max_bytes = 512u << 20;  // a larger archive is refused
  std::chrono::milliseconds request_timeout{60000};
};

// Told of every piece received: its length and the download's announced length (nullopt when the
// server announced none).
using OnChunk = std::function<void(size_t length, std::optional<uint64_t> total)>;

// The archive's bytes. Errors: "HTTP {status} for {url}", transport errors, and the texts of a
// server whose pieces do not join up or of an archive over max_bytes.
net::Task<tw::Result<std::string>> download(net::HttpClient& http, std::string url, DownloadConfig config,
                                            OnChunk on_chunk);

}  // namespace tw::update
