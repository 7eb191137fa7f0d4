// JSON-RPC as the watcher speaks it: one call, the batched read of many Solana accounts and the
// contract test, all through the watcher's own HTTP client (never the REST gateway). Choosing among
// endpoints and moving on after a failure is the callers' business, except in sol_multi.
//
// Error texts never hold a key: a keyed address is quoted with its key replaced by kKeyMask.
#pragma once

#include "base/error.h"
#include "feeds/onchain/chains.h"
#include "feeds/onchain/transfer_logs.h"
#include "json/json.h"
#include "net/runtime.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::base {
class Clock;
}
namespace tw::net {
class HttpClient;
}

namespace tw::feeds::onchain {

class Onchain;

struct RpcTimings {
  int64_t timeout_ms = 25'000;
  int64_t chunk_pause_ms = 250;  // after each answered chunk of sol_multi
  size_t chunk = 100;            // accounts per getMultipleAccounts
};

// What a call needs: the client, the clock its pauses run on, the timings.
struct RpcLink {
  std::shared_ptr<net::HttpClient> http;
  base::Clock* clock = nullptr;
  RpcTimings timings;
};

namespace http {
// The watcher's client, built on first use (user agent "Tarnwick"); null when curl cannot be set up.
std::shared_ptr<net::HttpClient> C();
}  // namespace http

// `text` with the key parts of a keyed address (the segment after "/v2/", the api-key value) masked.
std::string redact_url_keys(std::string text, const std::string& url);

// POSTs {"id":1,"jsonrpc":"2.0","method","params"} and judges the answer by its body whatever the
// status: `error.message` (or "rpc error") fails, else `result` (null when missing). A body that is
// not JSON fails with "HTTP {status} {reason}: {why}"; a transport failure with the client's text.
net::Task<Result<nlohmann::json>> rpc(RpcLink link, std::string url, std::string method, nlohmann::json params);

// eth_getLogs as `rpc` calls it, with its errors; the entries of an array `result` (none for any
// other result), a plain answer read without building a document.
net::Task<Result<TransferLogs>> rpc_logs(RpcLink link, std::string url, nlohmann::json params);

// getMultipleAccounts (jsonParsed) in chunks, each tried on the endpoints in order, a pause after
// each answered chunk: one value per address (null for a missing account), or nothing when some
// chunk found no endpoint that answered with a `value` array of one value per address.
net::Task<std::optional<std::vector<nlohmann::json>>> sol_multi(RpcLink link, std::vector<Endpoint> endpoints,
                                                                std::vector<std::string> addresses);

// Whether an address holds code on a chain (eth_getCode longer than "0x"). Only real answers are
// cached, under "{chain}:{address}": a failed call or an answer that is no text answers false and
// asks again next time.
net::Task<bool> is_contract(RpcLink link, std::shared_ptr<Onchain> state, std::string chain, std::string url,
                            std::string address);

}  // namespace tw::feeds::onchain
