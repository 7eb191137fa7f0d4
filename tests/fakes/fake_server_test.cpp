/*
 * Runs FakeServer end to end: each test starts its own server, registers HTTP routes or WebSocket
 * scripts, drives it through the test clients or raw Beast streams, then checks both what the
 * client received and what the server logged. The HTTP cases cover scripted replies, reply
 * sequences, query-specific matching, handlers, gzip, delay, silence and drop. The WebSocket cases
 * cover scripts, keep-alives, venue pings, close and drop, broadcasts, subscriber routing, send
 * lag and outages. The last cases check teardown with connections still open and fixture loading.
 * Each test builds its own server and shares no state with the others.
 */
#include "fakes/fake_server.h"

#include <gtest/gtest.h>

// Some cases speak to the server with raw streams, beside the test clients.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>
#include <thread>

#include "base/gzip.h"
#include "fakes/test_clients.h"

namespace tw::fakes {
namespace {

using namespace test_clients;

// The status, custom reason phrase, extra header and JSON content type must reach the client
// unchanged, and the log must split the target into path and query.
TEST(FakeServerHttp, ServesScriptedReplyAndLogsTheRequest) {
  FakeServer server;
  EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(server.ws_url(), "ws://127.0.0.1:" + std::to_string(server.port()));
  server.route("POST", "/api/v1/bullet-public",
               HttpReply::json(R"({"code":"200000"})", 201).with_reason("Made").header("X-Weight", "7"));

  HttpResult r = http_call(server, http::verb::post, "/api/v1/bullet-public?a=1&b=2", "payload");
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.res.result_int(), 201);
  EXPECT_EQ(r.res.reason(), "Made");
  EXPECT_EQ(r.res["X-Weight"], "7");
  EXPECT_EQ(r.res[http::field::content_type], "application/json");
  EXPECT_EQ(r.res.body(), R"({"code":"200000"})");

  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/api/v1/bullet-public?a=1&b=2");
  EXPECT_EQ(log[0].path, "/api/v1/bullet-public");
  EXPECT_EQ(log[0].query, "a=1&b=2");
  // query_param returns the raw value; "c" is absent, so it gives an empty string rather than
  // failing.
  EXPECT_EQ(log[0].query_param("b"), "2");
  EXPECT_EQ(log[0].query_param("c"), "");
  // header() compares names without case, so the lowercase name finds the header whatever case the
  // client used.
  EXPECT_EQ(log[0].header("x-test"), "yes");
  EXPECT_EQ(log[0].body, "payload");
  EXPECT_EQ(server.request_count("/api/v1/bullet-public"), 1u);
}

TEST(FakeServerHttp, RepliesInSequenceAndRepeatsTheLast) {
  FakeServer server;
  server.route("GET", "/fapi/v1/depth",
               {HttpReply::status_only(429, "slow down").header("Retry-After", "2"), HttpReply::json("{}")});
  // With two replies, call 1 gets the 429 and calls 2 and 3 both get the last reply repeated, so
  // the statuses are 429, 200, 200.
  const int expected[] = {429, 200, 200};
  for (int status : expected) {
    HttpResult r = http_call(server, http::verb::get, "/fapi/v1/depth");
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.res.result_int(), status);
    if (status == 429) {
      EXPECT_EQ(r.res["Retry-After"], "2");
    }
  }
  // All three calls are counted by path, whatever reply each one got.
  EXPECT_TRUE(server.wait_for_requests("/fapi/v1/depth", 3, 1s));
}

TEST(FakeServerHttp, PicksTheMostSpecificQueryMatch) {
  FakeServer server;
  server.route("GET", "/api/v3/klines", HttpReply::text("any"));
  server.route("GET", "/api/v3/klines", HttpReply::text("btc"), {.query = {"symbol=BTCUSDT"}});
  server.route("GET", "/api/v3/klines", HttpReply::text("btc-1h"), {.query = {"interval=1h", "symbol=BTCUSDT"}});
  server.route("GET", "/api/v3/limited", HttpReply::text("has limit"), {.query = {"limit"}});
  struct Case {
    const char* target;
    int status;
    const char* body;
  };
  // Trace: ETHUSDT matches only the query-less route; symbol=BTCUSDT&interval=1m matches the
  // one-parameter route but not interval=1h; the third target matches both BTC routes, and the
  // two-parameter one wins; a bare "limit" needs only the key; /api/v3/limited without it, and an
  // unknown path, fall through to a 404 whose body names method and path.
  const Case cases[] = {
      {"/api/v3/klines?symbol=ETHUSDT", 200, "any"},
      {"/api/v3/klines?symbol=BTCUSDT&interval=1m", 200, "btc"},
      {"/api/v3/klines?interval=1h&symbol=BTCUSDT", 200, "btc-1h"},
      {"/api/v3/limited?limit=5", 200, "has limit"},
      {"/api/v3/limited", 404, "no route for GET /api/v3/limited"},
      {"/nowhere", 404, "no route for GET /nowhere"},
  };
  for (const Case& c : cases) {
    HttpResult r = http_call(server, http::verb::get, c.target);
    ASSERT_FALSE(r.error) << c.target;
    EXPECT_EQ(r.res.result_int(), c.status) << c.target;
    EXPECT_EQ(r.res.body(), c.body) << c.target;
  }
  // Registering the same key again replaces the route.
  server.route("GET", "/api/v3/klines", HttpReply::text("btc again"), {.query = {"symbol=BTCUSDT"}});
  // Same method, path and query list as the "btc" route, so that route is replaced rather than a
  // second one added.
  EXPECT_EQ(http_call(server, http::verb::get, "/api/v3/klines?symbol=BTCUSDT").res.body(), "btc again");
}

TEST(FakeServerHttp, HandlerComputesTheReply) {
  FakeServer server;
  // The handler runs on the server thread for each request and builds its reply from the recorded
  // request's query.
  server.route("GET", "/echo", HttpHandler([](const RecordedRequest& req) {
                 return HttpReply::text("symbol " + req.query_param("symbol"));
               }));
  EXPECT_EQ(http_call(server, http::verb::get, "/echo?symbol=XBTUSDTM").res.body(), "symbol XBTUSDTM");
}

TEST(FakeServerHttp, GzipBodyCarriesContentEncoding) {
  FakeServer server;
  const std::string body = fixture("binance/ws_spot_trade.json");
  server.route("GET", "/z", HttpReply::json(body).gzipped());
  HttpResult r = http_call(server, http::verb::get, "/z");
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.res[http::field::content_encoding], "gzip");
  // The body on the wire differs from the fixture yet inflates back to it, so the server
  // compressed it and the client received it still compressed.
  EXPECT_NE(r.res.body(), body);
  EXPECT_EQ(base::inflate(r.res.body()).value(), body);
}

TEST(FakeServerHttp, DelaySilenceAndDrop) {
  FakeServer server;
  server.route("GET", "/slow", HttpReply::text("late").with_delay(150ms));
  server.route("GET", "/silent", HttpReply::silence());
  server.route("GET", "/drop", HttpReply::drop());

  const auto start = std::chrono::steady_clock::now();
  HttpResult slow = http_call(server, http::verb::get, "/slow");
  // Timed from before the call, so a 150 ms server delay must show as at least 150 ms here.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_EQ(slow.res.body(), "late");

  // A silent route never answers, so the client's own 200 ms limit ends the call with timed_out.
  HttpResult silent = http_call(server, http::verb::get, "/silent", {}, 200ms);
  EXPECT_EQ(silent.error, asio::error::timed_out);

  // Drop closes the connection without answering, so the client sees an error other than a
  // timeout, while the request still counts because it was read first.
  HttpResult dropped = http_call(server, http::verb::get, "/drop");
  EXPECT_TRUE(dropped.error);
  EXPECT_NE(dropped.error, asio::error::timed_out);
  EXPECT_EQ(server.request_count("/drop"), 1u);
}

TEST(FakeServerWs, ScriptWaitsForSubscribeThenReplies) {
  FakeServer server;
  server.ws_route("/ws", {.script = {WsAction::send_text("welcome"), WsAction::expect_text("\"subscribe\""),
                                     WsAction::send_text("ack"), WsAction::send_binary("zipped", true),
                                     WsAction::send_binary("raw")}});
  TestWs ws(server, "/ws?token=abc");
  // "welcome" comes before the expect step, so it arrives without any client frame.
  EXPECT_EQ(ws.read(), "welcome");
  // Nothing more until the subscribe arrives.
  EXPECT_EQ(ws.read(150ms), std::nullopt);
  // This frame contains the quoted "subscribe" the expect step waits for; only then do the ack and
  // the two binary frames follow, in script order.
  ws.write_text(R"({"op":"subscribe"})");
  EXPECT_EQ(ws.read(), "ack");
  auto zipped = ws.read();
  ASSERT_TRUE(zipped);
  // send_binary with gzip set yields a binary frame holding the compressed bytes.
  EXPECT_TRUE(ws.last_binary());
  EXPECT_EQ(base::inflate(*zipped).value(), "zipped");
  EXPECT_EQ(ws.read(), "raw");

  // Waiting for the text frame keeps the log from being read before the server thread has recorded
  // it.
  ASSERT_TRUE(server.wait_for_frame([](const WsReceived& f) { return f.kind == WsReceived::Kind::text; }, 1s));
  auto frames = server.ws_frames();
  EXPECT_EQ(frames[0].payload, R"({"op":"subscribe"})");
  EXPECT_EQ(frames[0].connection, 1);
  // The logged path keeps the query of the upgrade target.
  EXPECT_EQ(frames[0].path, "/ws?token=abc");
  EXPECT_EQ(server.ws_connections_total(), 1);
  EXPECT_EQ(server.ws_connections_open(), 1);
}

TEST(FakeServerWs, PingsPongsAndTextKeepAlive) {
  FakeServer server;
  server.ws_route(
      "/ws", {.script = {WsAction::send_ping("hb-1"), WsAction::send_text("after ping")}, .answer_text_ping = true});
  TestWs ws(server);
  // The ping comes first in the script, so by the time "after ping" is read the client has already
  // seen it.
  EXPECT_EQ(ws.read(), "after ping");
  EXPECT_EQ(ws.pings, std::vector<std::string>{"hb-1"});
  // Beast answered the ping on the client side; the fake logs that pong.
  EXPECT_TRUE(server.wait_for_frame(
      [](const WsReceived& f) { return f.kind == WsReceived::Kind::pong && f.payload == "hb-1"; }, 1s));

  // answer_text_ping replies to the exact text "ping"; a protocol-level ping from the client is
  // only logged.
  ws.write_text("ping");
  EXPECT_EQ(ws.read(), "pong");
  ws.ping("client-ping");
  EXPECT_TRUE(server.wait_for_frame(
      [](const WsReceived& f) { return f.kind == WsReceived::Kind::ping && f.payload == "client-ping"; }, 1s));
}

TEST(FakeServerWs, JsonKeepAliveIsAnsweredAndASilentClientDropped) {
  FakeServer server;
  WsRoute route;
  route.answer_keep_alive = [](const std::string& text) -> std::optional<std::string> {
    if (text != R"({"method":"ping"})") return std::nullopt;
    return std::string(R"({"channel":"pong"})");
  };
  // The window is wide against the pings' spacing, so that a busy machine's late answer to one
  // ping does not drop a client that keeps pinging.
  route.keep_alive_within = 1s;
  server.ws_route("/ws", route);
  {
    // A client that keeps pinging stays connected well past the window.
    TestWs ws(server);
    // Pinging every 100 ms for 1500 ms outlasts the 1 s window, so the connection survives only
    // because each recognised ping restarts it.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
      ws.write_text(R"({"method":"ping"})");
      EXPECT_EQ(ws.read(), R"({"channel":"pong"})");
      std::this_thread::sleep_for(100ms);
    }
    // answer_keep_alive rejects "hello", so it gets no reply and does not restart the window.
    ws.write_text("hello");  // not a ping: no answer, and it keeps nothing alive
    EXPECT_EQ(server.ws_connections_open(), 1);
  }
  // The first client closes at the end of its scope; this one never pings, so the server drops it
  // after about 1 s, far inside the 10 s read limit.
  TestWs silent(server);
  EXPECT_EQ(silent.read(10s), std::nullopt);  // dropped once the window passed without a ping
  // An error other than timed_out shows that the server ended the connection, not the client's
  // read limit.
  EXPECT_NE(silent.error(), asio::error::timed_out) << "closed by the server, not a read that timed out";
}

// A venue that drives the keep-alive sends its ping every period, stamped with its clock, for as long
// as the connection lasts, whatever the script does.
TEST(FakeServerWs, VenuePingComesEveryPeriodBesidesTheScript) {
  FakeServer server;
  WsRoute route;
  route.script = {WsAction::send_text("hello"), WsAction::hold()};
  route.venue_ping_every = 100ms;
  route.venue_ping = [](int64_t now_ms) { return WsAction::send_text("ping " + std::to_string(now_ms)); };
  server.ws_route("/ws", route);
  TestWs ws(server);
  EXPECT_EQ(ws.read(), "hello");
  // Stamps are ms since the epoch and pings come 100 ms apart, so each must be strictly later than
  // the previous one.
  int64_t last = 0;
  for (int i = 0; i < 3; ++i) {
    const std::optional<std::string> ping = ws.read();
    ASSERT_TRUE(ping && ping->starts_with("ping ")) << i;
    // substr(5) skips the five characters of "ping ".
    const int64_t stamp = std::stoll(ping->substr(5));
    EXPECT_GT(stamp, last) << i;
    last = stamp;
  }
}

TEST(FakeServerWs, CloseFrameCarriesCodeAndReason) {
  FakeServer server;
  server.ws_route("/ws", {.script = {WsAction::send_text("bye soon"), WsAction::close(4001, "maintenance")}});
  TestWs ws(server);
  EXPECT_EQ(ws.read(), "bye soon");
  // close(4001, "maintenance") ends the read with websocket closed, carrying that code and reason;
  // the server then logs the client's answering close frame.
  EXPECT_EQ(ws.read(), std::nullopt);
  EXPECT_EQ(ws.error(), websocket::error::closed);
  EXPECT_EQ(ws.reason().code, 4001);
  EXPECT_EQ(ws.reason().reason, "maintenance");
  EXPECT_TRUE(server.wait_for_frame([](const WsReceived& f) { return f.kind == WsReceived::Kind::close; }, 1s));
}

TEST(FakeServerWs, DropEndsTheConnectionWithoutCloseFrame) {
  FakeServer server;
  server.ws_route("/ws", {.script = {WsAction::send_text("one"), WsAction::drop()}});
  TestWs ws(server);
  EXPECT_EQ(ws.read(), "one");
  EXPECT_EQ(ws.read(), std::nullopt);
  EXPECT_TRUE(ws.error());
  // No close frame was sent, so the error is neither a clean close nor a timeout.
  EXPECT_NE(ws.error(), websocket::error::closed);
  EXPECT_NE(ws.error(), asio::error::timed_out);
}

TEST(FakeServerWs, BroadcastReachesEveryOpenConnection) {
  FakeServer server;
  server.ws_route("/stream", {.script = {WsAction::hold()}});
  TestWs a(server, "/stream");
  TestWs b(server, "/stream");
  // Broadcasting before both upgrades finish could reach fewer than 2 connections.
  ASSERT_TRUE(server.wait_for_ws_connections(2, 1s));
  EXPECT_EQ(server.broadcast_text("tick"), 2u);
  EXPECT_EQ(a.read(), "tick");
  EXPECT_EQ(b.read(), "tick");

  a.close();
  // The fake notices the close and stops counting that connection.
  for (int i = 0; i < 100 && server.ws_connections_open() != 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.ws_connections_open(), 1);
  // Only b is still open, so the broadcast counts 1.
  EXPECT_EQ(server.broadcast_binary("gz", true), 1u);
  EXPECT_EQ(base::inflate(b.read().value()).value(), "gz");

  server.drop_ws_connections();
  EXPECT_EQ(b.read(), std::nullopt);
  // The total keeps counting both accepted upgrades after every connection is gone.
  EXPECT_EQ(server.ws_connections_total(), 2);
}

// A channel goes only to the sockets that asked for it, in their upgrade query or a text frame; the
// subscription's answer comes before any push.
TEST(FakeServerWs, SubscriberBroadcastReachesOnlyTheSocketsThatAskedForTheChannel) {
  FakeServer server;
  WsRoute route;
  // Any frame containing "subscribe" gets "ack", so both subscribers receive an answer before any
  // push.
  route.answer = [](const std::string& text) -> std::optional<std::string> {
    if (text.find("subscribe") == std::string::npos) return std::nullopt;
    return "ack";
  };
  server.ws_route("/ws", route);
  server.ws_route("/stream", route);
  TestWs asked(server, "/ws");
  TestWs other(server, "/ws");
  TestWs in_query(server, "/stream?streams=btcusdt@aggTrade");
  ASSERT_TRUE(server.wait_for_ws_connections(3, 1s));
  asked.write_text(R"({"op":"subscribe","channel":"btc"})");
  other.write_text(R"({"op":"subscribe","channel":"eth"})");
  EXPECT_EQ(asked.read(), "ack");
  EXPECT_EQ(other.read(), "ack");

  // The channel text is searched in what each socket sent: only asked sent "channel":"btc", and
  // in_query is on another path.
  EXPECT_EQ(server.broadcast_text_to_subscribers("/ws", R"("channel":"btc")", "btc trade"), 1u);
  // in_query named the channel in its upgrade query and sent no frame.
  EXPECT_EQ(server.broadcast_text_to_subscribers("/stream", "btcusdt@aggTrade", "agg"), 1u);
  // The channel appears only on /stream, and paths are compared without the query, so nothing is
  // sent.
  EXPECT_EQ(server.broadcast_text_to_subscribers("/ws", "btcusdt@aggTrade", "agg"), 0u);  // another path
  EXPECT_EQ(asked.read(), "btc trade");
  EXPECT_EQ(in_query.read(), "agg");
  EXPECT_EQ(other.read(200ms), std::nullopt);
}

// Each stamped frame counts once per socket it was written to, from its stamp; unstamped ones do not
// count, and a take starts afresh.
TEST(FakeServerWs, SendLagCountsStampedFramesPerSocketFromTheirStamp) {
  FakeServer server;
  server.ws_route("/ws", WsRoute{});
  // "?btc" puts the channel into the upgrade query, so both sockets count as subscribers.
  TestWs a(server, "/ws?btc");
  TestWs b(server, "/ws?btc");
  ASSERT_TRUE(server.wait_for_ws_connections(2, 1s));
  const int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Stamped 2000 ms in the past, so each write's lag is at least 2,000,000 us.
  EXPECT_EQ(server.broadcast_text_to_subscribers("/ws", "btc", "stamped", now_ms - 2000), 2u);
  EXPECT_EQ(server.broadcast_text_to_subscribers("/ws", "btc", "plain"), 2u);
  for (TestWs* ws : {&a, &b}) {
    EXPECT_EQ(ws->read(), "stamped");
    EXPECT_EQ(ws->read(), "plain");  // written after the stamped frame's figures were kept
  }
  const FakeServer::SendLag lag = server.take_send_lag();
  // One stamped frame written to two sockets counts twice; the unstamped one does not count.
  EXPECT_EQ(lag.frames, 2u);
  EXPECT_GE(lag.p50_us, 2'000'000);
  // The 60 s bound keeps the figure near the stamp's 2 s age instead of accepting any large value.
  EXPECT_LT(lag.max_us, 60'000'000);
  EXPECT_LE(lag.p99_us, lag.max_us);
  // A take clears the figures, so a second take at once finds no frames.
  EXPECT_EQ(server.take_send_lag().frames, 0u);
}

// A stream outage drops the open sockets and refuses new ones with 503 until it ends.
TEST(FakeServerWs, OutageDropsSocketsAndRefusesUpgradesUntilItEnds) {
  FakeServer server;
  server.ws_route("/ws", {.script = {WsAction::hold()}});
  TestWs before(server, "/ws");
  ASSERT_TRUE(server.wait_for_ws_connections(1, 1s));
  server.ws_outage(true);
  // Starting the outage drops the socket that was already open.
  EXPECT_EQ(before.read(), std::nullopt);
  try {
    // A failed handshake throws from the TestWs constructor; the 503 shows up as upgrade_declined.
    TestWs refused(server, "/ws");
    ADD_FAILURE() << "upgraded during the outage";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), websocket::error::upgrade_declined);
  }
  EXPECT_EQ(http_call(server, http::verb::get, "/nothing").res.result_int(), 404);  // HTTP still answers
  server.ws_outage(false);
  // Once the outage ends, upgrades succeed again; the total of 2 counts this socket and the one
  // before, not the refused one.
  TestWs after(server, "/ws");
  EXPECT_TRUE(server.wait_for_ws_connections(2, 1s));
}

TEST(FakeServerWs, UnknownPathIsRefusedAndNeverUpgradeStaysSilent) {
  FakeServer server;
  server.ws_route("/mute", {.never_upgrade = true});
  // /other has no WebSocket route, so its upgrade is refused and TestWs throws.
  EXPECT_THROW(TestWs(server, "/other"), boost::system::system_error);

  asio::io_context io;
  // A raw stream lets the handshake stay pending, which a TestWs would not allow.
  websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  bool done = false;
  ws.async_handshake("127.0.0.1", "/mute", [&](beast::error_code) { done = true; });
  // never_upgrade leaves the handshake unanswered, so it is still pending after 200 ms.
  EXPECT_FALSE(run_until(io, done, 200ms));
  // Cancelling the socket completes the pending handshake so its handler runs and io can finish.
  beast::get_lowest_layer(ws).cancel();
  run_until(io, done, 1s);
  // The upgrade was never accepted, so no connection counts.
  EXPECT_EQ(server.ws_connections_total(), 0);
}

TEST(FakeServer, StopsCleanlyWithConnectionsStillOpen) {
  // Held by unique_ptr so the server can be destroyed while connections are still open.
  auto server = std::make_unique<FakeServer>();
  server->ws_route("/ws", {});
  server->route("GET", "/silent", HttpReply::silence());
  TestWs ws(*server);
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
  http::request<http::string_body> req{http::verb::get, "/silent", 11};
  // A raw request on the silent route leaves an HTTP connection open with its request read but
  // never answered.
  http::write(stream, req);
  // Waiting for the request makes sure the server holds that connection before it is destroyed.
  ASSERT_TRUE(server->wait_for_requests("/silent", 1, 1s));
  // Destroying the server must close both the silent HTTP connection and the WebSocket, and must
  // return.
  server.reset();
  EXPECT_EQ(ws.read(), std::nullopt);
}

TEST(Fixtures, ReadsRecordedPayloadsAndNamesMissingOnes) {
  // The recorded file was read: a quoted key from it is found in the returned text.
  EXPECT_NE(fixture("binance/ws_spot_trade.json").find("\"e\""), std::string::npos);
  try {
    // A missing fixture throws runtime_error whose message names the relative path.
    fixture("binance/nope.json");
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("binance/nope.json"), std::string::npos);
  }
}

}  // namespace
}  // namespace tw::fakes
