/*
 * Drives a live PageServer over real loopback sockets. Each test starts one on a free port with a
 * call handler that echoes the command name and arguments and rejects "fail", then talks to it
 * with Beast's blocking HTTP and WebSocket clients. The server's address carries its secret after
 * "?s=", and the tests lift it out to open the page and its socket. Log lines go to a process-wide
 * capture backend, so tests can check what the server reported about refused connections and
 * frames. The tests cover serving the page and bridge, refusing sockets, answering calls by id,
 * hostile payloads and broadcasting.
 */
#include "shell/browser/page_server.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <mutex>

#include "base/log.h"
#include "json/json.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using tw::shell::Call;
using tw::shell::browser::PageServer;

namespace {

// Log backend that accepts every level and target and keeps each line as "target message". Writes
// and lookups share one mutex, so lines may be added while a test is searching them.
struct CaptureLog final : tw::log::Backend {
  std::mutex mutex;
  std::vector<std::string> lines;
  bool enabled(tw::log::Level, std::string_view) const override { return true; }
  void write(tw::log::Level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex);
    lines.push_back(std::string(target) + " " + std::string(message));
  }
  // True when any captured line contains `part`. Lines are never cleared, so a match may come from
  // an earlier test in the same process.
  bool has(std::string_view part) {
    std::lock_guard lock(mutex);
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// Installs the capture backend on the first call and returns the same instance afterwards. It is
// allocated once and never freed, so it outlives every server that might log to it.
CaptureLog& log_capture() {
  static CaptureLog* capture = [] {
    auto* c = new CaptureLog;
    tw::log::set_backend(c);
    return c;
  }();
  return *capture;
}

// Minimal context for the server. The connect-src entry is left empty because the server fills it
// with its own socket address, as the policy check in the first test shows.
tw::shell::Context test_context() {
  tw::shell::Context c;
  c.product_name = "Tarnwick";
  c.identifier = "dev.test";
  c.csp = {{"default-src", "'self'"}, {"connect-src", ""}, {"frame-ancestors", "'none'"}};
  return c;
}

// Answers every call with {"cmd": name, "args": args}, except "fail" which is rejected.
class ServerFixture : public ::testing::Test {
 protected:
  // Calling log_capture before the server exists makes sure its log lines already reach the
  // capture. Listening on port 0 lets the system pick a free port, which is read back through
  // port(); listen comes before start here.
  void SetUp() override {
    log_capture();
    server = std::make_unique<PageServer>(test_context(), [](Call call) {
      if (call.name == "fail") call.reply.reject("invalid symbol");
      else call.reply.resolve(json{{"cmd", call.name}, {"args", *call.args}});
    });
    ASSERT_TRUE(server->listen(0));
    server->start();
  }
  void TearDown() override { server.reset(); }

  // The secret is everything after "?s=" in the server's address; for example, an address ending
  // in "/?s=abc" gives "abc".
  std::string secret() const { return server->address().substr(server->address().find("?s=") + 3); }

  // Sends one HTTP/1.1 request on a fresh connection and reads one whole response. Both steps
  // block, so the server must answer for the test to go on.
  http::response<http::string_body> get(const std::string& target, http::verb verb = http::verb::get) {
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server->port()});
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res;
  }

  // Opens the page socket; the handshake error when refused.
  beast::error_code open_socket(websocket::stream<tcp::socket>& ws, const std::string& query) {
    // A refused upgrade comes back in ec as websocket::error::upgrade_declined rather than as an
    // exception.
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), server->port()});
    beast::error_code ec;
    ws.handshake("127.0.0.1", "/__tw/ws" + query, ec);
    return ec;
  }

  // Reads one whole WebSocket message and parses it as JSON. If the frame is not JSON the parse
  // throws, which fails the test.
  static json read_frame(websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
  }

  asio::io_context io;
  std::unique_ptr<PageServer> server;
};

}  // namespace

TEST_F(ServerFixture, ServesThePageWithItsPolicyAndTheBridge) {
  auto res = get("/?s=" + secret());
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_NE(res.body().find("<script src=\"/__tw/bridge.js\"></script>"), std::string::npos);
  EXPECT_EQ(res["Content-Security-Policy"],
            "default-src 'self'; connect-src ws://127.0.0.1:" + std::to_string(server->port()) + "; frame-ancestors 'none'");
  EXPECT_EQ(res["Referrer-Policy"], "no-referrer");
  auto bridge = get("/__tw/bridge.js");
  EXPECT_EQ(bridge.result(), http::status::ok);
  EXPECT_EQ(bridge[http::field::content_type], "text/javascript; charset=utf-8");
  EXPECT_EQ(get("/missing.js").result(), http::status::not_found);
  EXPECT_EQ(get("/", http::verb::post).result(), http::status::method_not_allowed);
}

TEST_F(ServerFixture, SocketWithoutTheSecretIsRefusedAndLogged) {
  // Three refused upgrades: no query, an empty secret and a made-up one. Between them, the log
  // must show both the "no secret" and the "wrong secret" reasons.
  for (std::string query : std::vector<std::string>{"", "?s=", "?s=" + std::string(64, '0')}) {
    websocket::stream<tcp::socket> ws(io);
    EXPECT_EQ(open_socket(ws, query), websocket::error::upgrade_declined) << query;
  }
  EXPECT_TRUE(log_capture().has("page connection refused from 127.0.0.1:"));
  EXPECT_TRUE(log_capture().has(": no secret"));
  EXPECT_TRUE(log_capture().has(": wrong secret"));
  // The server goes on serving.
  websocket::stream<tcp::socket> ws(io);
  EXPECT_FALSE(open_socket(ws, "?s=" + secret()));
}

TEST_F(ServerFixture, CallsAreAnsweredByIdAndBadFramesDoNotStopTheConnection) {
  websocket::stream<tcp::socket> ws(io);
  ASSERT_FALSE(open_socket(ws, "?s=" + secret()));
  ws.text(true);
  // Neither the non-JSON text nor the call without an id gets a reply, since there is no id to
  // answer with; both are only logged. So the first frame read back is the answer to id 1.
  ws.write(asio::buffer(std::string("this is not json")));
  ws.write(asio::buffer(std::string(R"({"cmd": "ping"})")));
  ws.write(asio::buffer(std::string(R"({"id": 1})")));
  EXPECT_EQ(read_frame(ws), json::parse(R"({"id": 1, "err": "malformed call: no command name"})"));
  ws.write(asio::buffer(std::string(R"({"id": 2, "cmd": "x", "args": [1]})")));
  // Arguments must be an object; an array is answered with an error that names the command.
  EXPECT_EQ(read_frame(ws), json::parse(R"({"id": 2, "err": "the arguments of `x` are not a JSON object"})"));
  // A key given twice anywhere in the call refuses it (records read from it would take the last).
  ws.write(asio::buffer(std::string(R"({"id": 5, "cmd": "x", "args": {"cfg": {"imb_ratio": 2, "imb_ratio": 9}}})")));
  EXPECT_EQ(read_frame(ws), json::parse(R"({"id": 5, "err": "invalid args for command `x`: duplicate key `imb_ratio`"})"));
  ws.write(asio::buffer(std::string(R"({"id": 3, "cmd": "ping"})")));
  // A missing args member reaches the handler as an empty object, which the echo handler returns.
  EXPECT_EQ(read_frame(ws), json::parse(R"({"id": 3, "ok": {"cmd": "ping", "args": {}}})"));
  ws.write(asio::buffer(std::string(R"({"id": 4, "cmd": "fail", "args": {"a": 1}})")));
  // A rejection from the handler is sent back unchanged as the err member.
  EXPECT_EQ(read_frame(ws), json::parse(R"({"id": 4, "err": "invalid symbol"})"));
  EXPECT_TRUE(log_capture().has("page frame refused: not JSON"));
  EXPECT_TRUE(log_capture().has("page frame refused: not a call"));
}

// What a careless page sends: every call with an id gets an answer naming what was wrong, and the
// process survives arguments nested far deeper than any real call.
TEST_F(ServerFixture, CallsThatCannotBeReadAreAnsweredAndNothingRecursesOnThem) {
  websocket::stream<tcp::socket> ws(io);
  ASSERT_FALSE(open_socket(ws, "?s=" + secret()));
  ws.text(true);
  // 5000 nested arrays and 10000 nested objects, both far past the 512-level limit the answers
  // name. The second puts its id after the deep part, so the id is still found and answered.
  std::string deep_arrays = R"({"id":1,"cmd":"ping","args":{"x":)";
  for (int i = 0; i < 5000; ++i) deep_arrays += '[';
  deep_arrays += std::string(5000, ']') + "}}";
  std::string deep_objects = R"({"cmd":"ping","args":{"x":)";
  for (int i = 0; i < 10000; ++i) deep_objects += R"({"v":)";
  deep_objects += "0" + std::string(10000, '}') + R"(},"id":2})";
  const std::string sent[] = {
      deep_arrays,
      deep_objects,
      R"({"id":3,"cmd":"kv_set","args":{"key":"ui:x","value":"\ud800"}})",
      R"({"id":4,"cmd":"candles","args":{"before":1e999}})",
      R"({"id":5,"cmd":"candles","args":{"before":NaN}})",
  };
  // All five are sent before any answer is read. The answers come back in id order, which the loop
  // below relies on.
  for (const auto& text : sent) ws.write(asio::buffer(text));
  // Expected pieces of each error, in id order: nesting too deep twice, an unpaired surrogate
  // escape, a number too large to parse, and NaN, which is not JSON.
  const std::string why[] = {"call nested too deeply (more than 512 levels)", "call nested too deeply (more than 512 levels)",
                             "surrogate", "number overflow parsing '1e999'", "parse error"};
  for (uint64_t id = 1; id <= 5; ++id) {
    const json frame = read_frame(ws);
    EXPECT_EQ(frame["id"], id);
    ASSERT_TRUE(frame["err"].is_string()) << frame.dump();
    EXPECT_NE(frame["err"].get<std::string>().find(why[id - 1]), std::string::npos) << frame.dump();
  }
  // The connection and the server go on.
  ws.write(asio::buffer(std::string(R"({"id": 6, "cmd": "ping"})")));
  EXPECT_EQ(read_frame(ws), json::parse(R"({"id": 6, "ok": {"cmd": "ping", "args": {}}})"));
}

TEST_F(ServerFixture, EventsReachEveryOpenPage) {
  websocket::stream<tcp::socket> a(io), b(io);
  ASSERT_FALSE(open_socket(a, "?s=" + secret()));
  ASSERT_FALSE(open_socket(b, "?s=" + secret()));
  // A round trip on each makes sure both are registered before the event goes out.
  for (auto* ws : {&a, &b}) {
    ws->write(asio::buffer(std::string(R"({"id": 9, "cmd": "ping"})")));
    read_frame(*ws);
  }
  // Every open page gets the same frame with "event" and "payload". The invalid byte in the
  // payload string arrives as U+FFFD, so the frame is still valid JSON text.
  server->broadcast("alert", json{{"symbol", "BTCUSDT"}, {"bad", "\xff"}});
  const json want = json::parse(R"({"event": "alert", "payload": {"symbol": "BTCUSDT", "bad": "\ufffd"}})");
  EXPECT_EQ(read_frame(a), want);
  EXPECT_EQ(read_frame(b), want);
}
