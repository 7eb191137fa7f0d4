/*
 * Answers JSON-RPC posts from one State, held by a shared pointer that each route lambda copies,
 * so setters called later reach the server thread. A request is parsed first. Then, under the
 * State's mutex, each call is logged and answered in this order: a queued scripted answer, an
 * always answer, a handler, a built-in method, and finally method-not-found. wire wraps each
 * answer in the envelope. A raw HTTP reply from any call replaces the whole response. The setters
 * and calls() take the same mutex.
 */
#include "fakes/rpc_node_fake.h"

#include <cctype>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

namespace tw::fakes {

RpcAnswer RpcAnswer::ok(nlohmann::json result) { return {.result = std::move(result)}; }
RpcAnswer RpcAnswer::fail(std::string message) {
  // -32000 is the JSON-RPC server-error code. Only the error is set, so wire emits no result.
  return {.error = nlohmann::json{{"code", -32000}, {"message", std::move(message)}}};
}
RpcAnswer RpcAnswer::error_value(nlohmann::json error) { return {.error = std::move(error)}; }
RpcAnswer RpcAnswer::http(HttpReply reply) { return {.raw = std::move(reply)}; }

struct RpcNodeFake::State {
  // Mutable so that the const calls() can lock it.
  mutable std::mutex mutex;
  uint64_t head = 0;
  std::map<std::string, std::string> code;
  std::map<std::string, nlohmann::json> tx_count;
  std::map<std::string, nlohmann::json> accounts;
  std::map<std::string, nlohmann::json> call_results;
  std::vector<nlohmann::json> logs;
  std::map<std::string, std::deque<RpcAnswer>> scripted;
  std::map<std::string, RpcAnswer> always;
  std::map<std::string, std::function<RpcAnswer(const nlohmann::json&)>> handlers;
  std::vector<std::pair<std::string, nlohmann::json>> calls;

  // Lowercase hex with no padding: 0 gives "0x0" and 255 gives "0xff". The 24-byte buffer holds
  // "0x", 16 digits and the terminator.
  static std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
  }

  // The answer of one call, under the lock.
  RpcAnswer answer(const std::string& method, const nlohmann::json& params) {
    // Every call is logged before it is answered, including unknown methods and calls with a
    // missing method.
    calls.emplace_back(method, params);
    // An emptied queue stays in the map and falls through to the next source. An always answer set
    // for a method hides its handler.
    if (auto it = scripted.find(method); it != scripted.end() && !it->second.empty()) {
      RpcAnswer a = std::move(it->second.front());
      it->second.pop_front();
      return a;
    }
    if (auto it = always.find(method); it != always.end()) return it->second;
    if (auto it = handlers.find(method); it != handlers.end()) return it->second(params);
    auto first_text = [&]() -> std::string {
      return params.is_array() && !params.empty() && params[0].is_string() ? params[0].get<std::string>() : "";
    };
    if (method == "eth_blockNumber") return RpcAnswer::ok(hex(head));
    if (method == "eth_getCode") {
      // Address lookups here, and in eth_getTransactionCount, eth_call and getMultipleAccounts,
      // match the string exactly, case included. Only eth_getLogs ignores case.
      auto it = code.find(first_text());
      return RpcAnswer::ok(it == code.end() ? "0x" : it->second);
    }
    if (method == "eth_getTransactionCount") {
      auto it = tx_count.find(first_text());
      return RpcAnswer::ok(it == tx_count.end() ? nlohmann::json("0x0") : it->second);
    }
    if (method == "eth_getLogs") {
      const nlohmann::json& filter = params.is_array() && !params.empty() ? params[0] : nlohmann::json();
      auto block = [](const nlohmann::json& v) {
        // strtoull with base 16 accepts the "0x" prefix, so "0x10" is 16. A non-string value
        // counts as block 0.
        return v.is_string() ? std::strtoull(v.get<std::string>().c_str(), nullptr, 16) : 0ull;
      };
      auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
      };
      nlohmann::json out = nlohmann::json::array();
      if (!filter.is_object()) return RpcAnswer::ok(out);
      const auto from = block(filter.value("fromBlock", nlohmann::json()));
      const auto to = block(filter.value("toBlock", nlohmann::json()));
      // The range is inclusive at both ends: fromBlock "0x10" and toBlock "0x20" keep logs at
      // blocks 16 to 32. Logs come back in the order they were added.
      for (const auto& log : logs) {
        const auto at = block(log.value("blockNumber", nlohmann::json()));
        if (at < from || at > to) continue;
        // A log matches when its address equals one of the filter's addresses, ignoring ASCII
        // case. A filter with no addresses matches no log.
        bool asked = false;
        for (const auto& a : filter.value("address", nlohmann::json::array()))
          asked = asked || (a.is_string() && lower(a.get<std::string>()) == lower(log.value("address", "")));
        if (asked) out.push_back(log);
      }
      return RpcAnswer::ok(out);
    }
    if (method == "eth_call") {
      const nlohmann::json& call = params.is_array() && !params.empty() ? params[0] : nlohmann::json();
      auto it = call.is_object() && call.contains("to") && call["to"].is_string()
                    ? call_results.find(call["to"].get<std::string>())
                    : call_results.end();
      // Code 3 with "execution reverted", and no data field, for any "to" without a set result.
      if (it == call_results.end()) return RpcAnswer::error_value({{"code", 3}, {"message", "execution reverted"}});
      return RpcAnswer::ok(it->second);
    }
    if (method == "getMultipleAccounts") {
      // One value per asked address, in request order. Unknown or non-string entries give null.
      // The slot is always 1.
      nlohmann::json values = nlohmann::json::array();
      if (params.is_array() && !params.empty() && params[0].is_array()) {
        for (const auto& a : params[0]) {
          auto it = a.is_string() ? accounts.find(a.get<std::string>()) : accounts.end();
          values.push_back(it == accounts.end() ? nlohmann::json(nullptr) : it->second);
        }
      }
      return RpcAnswer::ok({{"context", {{"slot", 1}}}, {"value", values}});
    }
    // A call with no string method arrives here with an empty name.
    return RpcAnswer::error_value({{"code", -32601}, {"message", "the method " + method + " does not exist"}});
  }

  static nlohmann::json wire(const nlohmann::json& id, const RpcAnswer& a) {
    nlohmann::json out = {{"id", id}, {"jsonrpc", "2.0"}};
    // The error wins when both are set. With neither set, the result is null.
    if (a.error) out["error"] = *a.error;
    else out["result"] = a.result.value_or(nullptr);
    return out;
  }

  HttpReply reply(const RecordedRequest& request) {
    // Parsed with exceptions off, before the lock is taken. Bad JSON becomes a discarded value,
    // which leads to the -32700 answer below.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    std::lock_guard lock(mutex);
    auto one = [&](const nlohmann::json& call, std::optional<HttpReply>& raw) {
      const std::string method = call.is_object() && call.contains("method") && call["method"].is_string()
                                     ? call["method"].get<std::string>()
                                     : "";
      const nlohmann::json params = call.is_object() && call.contains("params") ? call["params"] : nlohmann::json();
      // A call without an id is answered with a null id.
      const nlohmann::json id = call.is_object() && call.contains("id") ? call["id"] : nlohmann::json(nullptr);
      RpcAnswer a = answer(method, params);
      // Every batch member is still answered and logged, and their scripted queues are consumed.
      // When several members carry raw replies, the last one is sent.
      if (a.raw) raw = a.raw;
      return wire(id, a);
    };
    std::optional<HttpReply> raw;
    if (body.is_array()) {
      nlohmann::json out = nlohmann::json::array();
      // An empty batch is answered with "[]".
      for (const auto& call : body) out.push_back(one(call, raw));
      if (raw) return *raw;
      return HttpReply::json(out.dump());
    }
    if (!body.is_object())
      return HttpReply::json(R"({"id":null,"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}})");
    nlohmann::json out = one(body, raw);
    if (raw) return *raw;
    return HttpReply::json(out.dump());
  }
};

RpcNodeFake::RpcNodeFake(std::vector<std::string> paths) : state_(std::make_shared<State>()) {
  // "/" comes first, and the paths passed in are added after it.
  paths.insert(paths.begin(), "/");
  for (const std::string& path : paths)
    server_.route("POST", path, [state = state_](const RecordedRequest& request) { return state->reply(request); });
}

void RpcNodeFake::set_head(uint64_t block) {
  std::lock_guard lock(state_->mutex);
  state_->head = block;
}

void RpcNodeFake::set_code(const std::string& address, std::string code) {
  std::lock_guard lock(state_->mutex);
  state_->code[address] = std::move(code);
}

void RpcNodeFake::set_tx_count(const std::string& address, nlohmann::json count) {
  std::lock_guard lock(state_->mutex);
  state_->tx_count[address] = std::move(count);
}

void RpcNodeFake::set_account(const std::string& address, nlohmann::json account) {
  std::lock_guard lock(state_->mutex);
  state_->accounts[address] = std::move(account);
}

void RpcNodeFake::on(const std::string& method, std::function<RpcAnswer(const nlohmann::json& params)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->handlers[method] = std::move(handler);
}

void RpcNodeFake::set_call_result(const std::string& to, nlohmann::json result) {
  std::lock_guard lock(state_->mutex);
  state_->call_results[to] = std::move(result);
}

void RpcNodeFake::add_log(nlohmann::json log) {
  std::lock_guard lock(state_->mutex);
  state_->logs.push_back(std::move(log));
}

void RpcNodeFake::script(const std::string& method, std::vector<RpcAnswer> answers) {
  std::lock_guard lock(state_->mutex);
  // Answers are appended to any queue still pending for the method, rather than replacing it.
  auto& queue = state_->scripted[method];
  for (RpcAnswer& a : answers) queue.push_back(std::move(a));
}

void RpcNodeFake::always(const std::string& method, RpcAnswer answer) {
  std::lock_guard lock(state_->mutex);
  // Replaces any earlier always answer for this method.
  state_->always[method] = std::move(answer);
}

std::vector<nlohmann::json> RpcNodeFake::calls(const std::string& method) const {
  std::lock_guard lock(state_->mutex);
  std::vector<nlohmann::json> out;
  // Params are returned in arrival order, with batch members in their array order. call_count
  // counts this same list.
  for (const auto& [m, params] : state_->calls) {
    if (m == method) out.push_back(params);
  }
  return out;
}

}  // namespace tw::fakes
