// A fake JSON-RPC node on loopback, EVM and Solana alike, in the JSON-RPC 2.0 wire form: a POST of
// {"id","jsonrpc","method","params"} (or an array of them, a batch, answered by an array) gets
// {"id","jsonrpc":"2.0","result"} or {"id","jsonrpc":"2.0","error":{"code","message"}}. No node
// payload was recorded; the shapes are those of the methods' documentation.
//
// Built in: eth_blockNumber (the head as a hex quantity), eth_getCode ("0x" unless set),
// eth_getTransactionCount ("0x0" unless set), eth_getLogs (the added logs whose blockNumber lies in
// the filter's range and whose address, in any case, is among its addresses), eth_call (the result set for its "to", else an error
// "execution reverted"), getMultipleAccounts ({"context":{"slot"},"value"}: the
// set accounts, null for the others). Any method can be scripted: a queue of answers taken one per
// call before the built-in answer (a result, an error, or a raw HTTP reply such as a non-JSON body).
#pragma once

#include "fakes/fake_server.h"
#include "json/json.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::fakes {

struct RpcAnswer {
  std::optional<nlohmann::json> result;  // set: {"result": ...}
  std::optional<nlohmann::json> error;   // set: {"error": ...} as given
  std::optional<HttpReply> raw;          // set: this reply instead of any JSON-RPC answer

  static RpcAnswer ok(nlohmann::json result);
  // {"code": -32000, "message": message}
  static RpcAnswer fail(std::string message);
  static RpcAnswer error_value(nlohmann::json error);
  static RpcAnswer http(HttpReply reply);
};

class RpcNodeFake {
 public:
  // Serves POST "/" and every path in `paths` ("/v2/KEY", "/bnb").
  explicit RpcNodeFake(std::vector<std::string> paths = {});

  FakeServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }

  void set_head(uint64_t block);
  void set_code(const std::string& address, std::string code);
  void set_tx_count(const std::string& address, nlohmann::json count);
  void set_account(const std::string& address, nlohmann::json account);
  void set_call_result(const std::string& to, nlohmann::json result);
  // One log of eth_getLogs: an object with at least "address" and "blockNumber" (hex).
  void add_log(nlohmann::json log);
  // The next answers of `method`, one per call, before the built-in answer comes back.
  void script(const std::string& method, std::vector<RpcAnswer> answers);
  // Every call of `method` from now on gets `answer`.
  void always(const std::string& method, RpcAnswer answer);
  // Every call of `method` from now on is answered by `handler` from its params (runs on the server's
  // thread, under the fake's lock: it must not call the fake).
  void on(const std::string& method, std::function<RpcAnswer(const nlohmann::json& params)> handler);

  // The params of every call of `method` received, in order (batch members included).
  std::vector<nlohmann::json> calls(const std::string& method) const;
  size_t call_count(const std::string& method) const { return calls(method).size(); }

 private:
  struct State;
  FakeServer server_;
  std::shared_ptr<State> state_;
};

}  // namespace tw::fakes
