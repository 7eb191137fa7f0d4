/*
 * Sends JSON-RPC calls over HTTP and turns each answer into a Result, masking URL keys in every
 * error text. rpc_post builds and sends the request; rpc_judge reads the body and maps an `error`
 * member to a failure and `result` to the value. rpc and rpc_logs combine the two, and rpc_logs
 * first tries a direct reader for log answers. sol_multi and is_contract sit on top of rpc, one
 * reading many accounts in chunks across endpoints, the other caching per-address code checks in
 * the shared state.
 */
#include "feeds/onchain/rpc.h"

#include "base/json.h"
#include "base/log.h"
#include "feeds/onchain/state.h"
#include "net/http.h"
#include "net/http_client.h"
#include "net/sleep.h"

#include <fmt/format.h>

namespace tw::feeds::onchain {

namespace http {

// Built once on first use and shared by every caller afterwards; if creation fails the warning is
// logged once and every later call gets the same null pointer.
std::shared_ptr<net::HttpClient> C() {
  static const std::shared_ptr<net::HttpClient> client = [] {
    net::CurlHttpClientConfig config;
    config.user_agent = "Tarnwick";
    auto made = net::CurlHttpClient::create(config);
    if (!made) {
      TW_LOG_WARN("tarnwick::feeds::onchain", "onchain: no HTTP client ({}); no node is asked", made.error().message);
      return std::shared_ptr<net::HttpClient>();
    }
    return std::shared_ptr<net::HttpClient>(*made);
  }();
  return client;
}

}  // namespace http

namespace {

void mask_part(std::string& text, std::string_view part) {
  // An empty part would match at every position, so it is never searched for.
  if (part.empty()) return;
  // The search restarts after the inserted mask, so a mask that itself contains `part` cannot be
  // matched again and loop forever.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + kKeyMask.size()))
    text.replace(at, part.size(), kKeyMask);
}

}  // namespace

std::string redact_url_keys(std::string text, const std::string& url) {
  if (const size_t at = url.find("/v2/"); at != std::string::npos) {
    const std::string_view rest = std::string_view(url).substr(at + 4);
    mask_part(text, rest.substr(0, rest.find_first_of("/?#")));
  }
  // The api-key value runs to the next '&' or '#', so "api-key=abc&x=1" masks "abc" and leaves
  // "x=1".
  if (const size_t at = url.find("api-key="); at != std::string::npos) {
    const std::string_view rest = std::string_view(url).substr(at + 8);
    mask_part(text, rest.substr(0, rest.find_first_of("&#")));
  }
  return text;
}

namespace {

net::Task<Result<net::HttpResponse>> rpc_post(RpcLink link, std::string url, std::string method, nlohmann::json params) {
  // A null client fails every call at once without sending anything.
  if (!link.http) co_return fail("no HTTP client");
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.add("Content-Type", "application/json");
  // Every request carries id 1, and the answer's id is never checked.
  request.body = nlohmann::json{{"id", 1}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}}.dump();
  request.timeout = std::chrono::milliseconds(link.timings.timeout_ms);
  Result<net::HttpResponse> got = co_await link.http->request(std::move(request));
  // Transport errors can quote the URL, so their text is masked before it leaves this file.
  if (!got) co_return fail(redact_url_keys(got.error().message, url));
  co_return std::move(*got);
}

Result<nlohmann::json> rpc_judge(const net::HttpResponse& got, const std::string& url) {
  // The HTTP status is ignored whenever the body parses as JSON; only a body that is not JSON
  // reports it.
  auto parsed = base::parse_json(got.body);
  if (!parsed) {
    // A missing reason phrase falls back to the standard one for the status, e.g. "OK" for 200.
    const std::string reason = got.reason.empty() ? std::string(net::standard_reason(got.status)) : got.reason;
    return fail(redact_url_keys(fmt::format("HTTP {} {}: {}", got.status, reason, parsed.error().message), url));
  }
  nlohmann::json& answer = *parsed;
  // A JSON answer that is not an object, such as an array or number, is taken as a null result
  // rather than an error.
  if (!answer.is_object()) return nlohmann::json();
  // The mere presence of `error` fails the call, even when its value is null.
  if (auto error = answer.find("error"); error != answer.end()) {
    if (error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && message->is_string()) return fail(redact_url_keys(message->get<std::string>(), url));
    }
    return fail("rpc error");
  }
  auto result = answer.find("result");
  if (result == answer.end()) return nlohmann::json();
  return std::move(*result);
}

}  // namespace

net::Task<Result<nlohmann::json>> rpc(RpcLink link, std::string url, std::string method, nlohmann::json params) {
  Result<net::HttpResponse> got = co_await rpc_post(link, url, std::move(method), std::move(params));
  if (!got) co_return std::unexpected(got.error());
  co_return rpc_judge(*got, url);
}

// The same request as `rpc` with method eth_getLogs, but the body is read twice at most.
net::Task<Result<TransferLogs>> rpc_logs(RpcLink link, std::string url, nlohmann::json params) {
  Result<net::HttpResponse> got = co_await rpc_post(link, url, "eth_getLogs", std::move(params));
  if (!got) co_return std::unexpected(got.error());
  TransferLogs out;
  // The direct reader handles an ordinary answer; only when it declines is the body judged as a
  // full document, which yields the error texts.
  if (read_transfer_logs(got->body, out)) co_return out;
  Result<nlohmann::json> answer = rpc_judge(*got, url);
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->is_array()) {
    for (const nlohmann::json& entry : *answer) out.add(entry);
  }
  co_return out;
}

net::Task<std::optional<std::vector<nlohmann::json>>> sol_multi(RpcLink link, std::vector<Endpoint> endpoints,
                                                                std::vector<std::string> addresses) {
  std::vector<nlohmann::json> values;
  // A chunk size of 0 is raised to 1 so the loop still advances.
  const size_t chunk = std::max<size_t>(link.timings.chunk, 1);
  // 250 addresses with chunks of 100 give the ranges [0,100), [100,200) and [200,250), three
  // calls; an empty list makes none and returns an empty vector.
  for (size_t from = 0; from < addresses.size(); from += chunk) {
    const size_t to = std::min(addresses.size(), from + chunk);
    nlohmann::json params = nlohmann::json::array();
    params.push_back(nlohmann::json(std::vector<std::string>(addresses.begin() + static_cast<ptrdiff_t>(from),
                                                             addresses.begin() + static_cast<ptrdiff_t>(to))));
    params.push_back({{"encoding", "jsonParsed"}});
    bool answered = false;
    for (const Endpoint& endpoint : endpoints) {
      Result<nlohmann::json> got = co_await rpc(link, endpoint.url, "getMultipleAccounts", params);
      // A failed call or a non-object result moves on to the next endpoint for the same chunk.
      if (!got || !got->is_object()) continue;
      auto value = got->find("value");
      // A value list of another length cannot be paired with the addresses asked.
      if (value == got->end() || !value->is_array() || value->size() != to - from) continue;
      for (nlohmann::json& v : *value) values.push_back(std::move(v));
      answered = true;
      break;
    }
    // One unanswered chunk discards the values of the chunks already gathered.
    if (!answered) co_return std::nullopt;
    // The pause follows every answered chunk, the last one included.
    co_await net::sleep_for(*link.clock, link.timings.chunk_pause_ms);
  }
  co_return values;
}

net::Task<bool> is_contract(RpcLink link, std::shared_ptr<Onchain> state, std::string chain, std::string url,
                            std::string address) {
  const std::string key = chain + ":" + address;
  // The cache key joins chain and address, so one address is checked separately on each chain.
  if (std::optional<bool> cached = state->cached_code(key)) co_return *cached;
  nlohmann::json params = nlohmann::json::array();
  params.push_back(address);
  params.push_back("latest");
  Result<nlohmann::json> got = co_await rpc(link, url, "eth_getCode", std::move(params));
  // A failed or odd answer says nothing about the address: it is asked again next time.
  if (!got || !got->is_string()) co_return false;
  // "0x" means no code; any longer text, even "0x00", counts as code.
  const bool has_code = got->get_ref<const std::string&>().size() > 2;
  // Both true and false answers are cached; only failures and odd answers are asked again.
  state->cache_code(key, has_code);
  co_return has_code;
}

}  // namespace tw::feeds::onchain
