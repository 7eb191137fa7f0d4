/*
 * Drives RemoteAccess end to end through a test rig: init and its repair of the stored record,
 * start and stop through remote_set, the busy-port and low-port refusals, the Tailscale-only
 * failure, new access codes, and the Server under it over real loopback sockets. Each test reads
 * back the stored record, status_json and, where a server runs, what a plain TCP or HTTP client
 * sees on 127.0.0.1.
 */
#include "remote/remote.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "remote/test_support.h"

using namespace tw::remote;
using namespace tw::remote::testing;
using nlohmann::json;

namespace {

bool listening(uint16_t port) {
  asio::io_context io;
  tcp::socket s(io);
  beast::error_code ec;
  s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  return !ec;
}

}  // namespace

TEST(RemoteAccess, InitWritesTheRepairedRecordAndStartsNothing) {
  Rig rig;
  rig.remote->init();
  const RemoteCfg cfg = rig.remote->cfg();
  // A fresh record gets a 32-character code, is disabled, uses port 8787 and leaves tailscale_only
  // off.
  EXPECT_EQ(cfg.token.size(), 32u);
  EXPECT_EQ(rig.stored(), stored_form({cfg.token, false, 8787, false}));
  // The record is disabled, so nothing starts: running stays false, listening null and urls empty.
  rig.remote->start_if_enabled();
  const json status = rig.remote->status_json();
  EXPECT_EQ(status, (json{{"clients", 0}, {"enabled", false}, {"listen_from_env", true}, {"listening", nullptr},
                          {"port", 8787}, {"running", false}, {"tailscale_only", false}, {"token", cfg.token},
                          {"urls", json::array()}}));
  // Pins the serialized order: nlohmann::json keeps object keys sorted by default, so "clients"
  // comes first.
  EXPECT_EQ(status.dump().substr(0, 12), R"({"clients":0)");
}

TEST(RemoteAccess, AStoredEnabledRecordStartsAndIsListedUnderTheBindAddress) {
  Rig rig;
  const uint16_t port = free_port();
  const std::string code(24, 'Q');
  (void)rig.db->kv_set("remote", json{{"enabled", true}, {"port", port}, {"token", code}, {"extra", 1}}.dump());
  rig.remote->init();
  // The stored 24-character code is kept as it is, the unknown "extra" key is dropped and
  // tailscale_only is written as false.
  EXPECT_EQ(rig.stored(), stored_form({code, true, port, false}));
  rig.remote->start_if_enabled();
  const json status = rig.remote->status_json();
  EXPECT_EQ(status["running"], true);
  // One loopback address is listed, and its URL carries the access code after "#t=".
  EXPECT_EQ(status["listening"], "127.0.0.1");
  EXPECT_EQ(status["urls"], json::array({{{"kind", "Wi-Fi / LAN"},
                                           {"label", "Wi-Fi / LAN (lo)"},
                                           {"url", "http://127.0.0.1:" + std::to_string(port) + "/#t=" + code}}}));
  EXPECT_EQ(http_get(port, "/").status, 200);
  rig.remote->stop();
  EXPECT_FALSE(listening(port));
  std::lock_guard lock(rig.mutex);
  // Three calls: the stop that start() runs first, the start itself, then stop().
  EXPECT_EQ(rig.awake, (std::vector<bool>{false, true, false}));  // start stops first
}

TEST(RemoteAccess, ABusyPortIsReportedAndTurnsEnabledOff) {
  Rig rig;
  rig.remote->init();
  asio::io_context io;
  // Port 0 lets the system pick a free port, and this acceptor constructor also listens on it, so
  // the server's bind on that port fails.
  tcp::acceptor holder(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  const uint16_t port = holder.local_endpoint().port();
  auto set = rig.remote->remote_set(true, port, std::nullopt);
  ASSERT_FALSE(set);
  // rfind at position 0 checks only the prefix, since the system's error text after it varies.
  EXPECT_EQ(set.error().message.rfind("cannot listen on port " + std::to_string(port) + ": ", 0), 0u)
      << set.error().message;
  EXPECT_FALSE(rig.remote->cfg().enabled);
  // The failed start turns enabled off in the stored record but keeps the requested port.
  EXPECT_EQ(json::parse(*rig.stored())["enabled"], false);
  EXPECT_EQ(json::parse(*rig.stored())["port"], port);
  EXPECT_EQ(rig.remote->status_json()["running"], false);
}

TEST(RemoteAccess, EnableDisableEnableOnOnePortTwentyTimes) {
  Rig rig;
  rig.remote->init();
  const uint16_t port = free_port();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    // A connection left open by a phone must not keep the port from being bound again.
    asio::io_context io;
    // lingering connects only after the server is up and stays open through the restart and the
    // disable; it is destroyed at the end of each pass.
    tcp::socket lingering(io);
    auto on = rig.remote->remote_set(true, port, std::nullopt);
    ASSERT_TRUE(on) << on.error().message;
    EXPECT_EQ((*on)["running"], true);
    lingering.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    EXPECT_EQ(http_get(port, "/").status, 200);
    auto again = rig.remote->remote_set(true, std::nullopt, std::nullopt);  // a restart on the same port
    ASSERT_TRUE(again) << again.error().message;
    auto off = rig.remote->remote_set(false, std::nullopt, std::nullopt);
    ASSERT_TRUE(off);
    EXPECT_EQ((*off)["running"], false);
    EXPECT_EQ((*off)["urls"], json::array());
    // The disable closed the listener at once, so the next pass binds the same port again.
    EXPECT_FALSE(listening(port));
  }
  EXPECT_EQ(json::parse(*rig.stored())["enabled"], false);
}

TEST(RemoteAccess, ALowPortChangesNothing) {
  Rig rig;
  rig.remote->init();
  const auto before = rig.stored();
  // 1023 is the highest refused value, with 0 and 80 below it; each gets the same message.
  for (uint16_t port : {0, 80, 1023}) {
    auto set = rig.remote->remote_set(true, port, true);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message, "choose a port between 1024 and 65535");
  }
  // The refused calls asked for enabled and tailscale_only true, yet the record and cfg are
  // untouched.
  EXPECT_EQ(rig.stored(), before);
  EXPECT_EQ(rig.remote->cfg().tailscale_only, false);
  EXPECT_EQ(rig.remote->cfg().enabled, false);
}

TEST(RemoteAccess, TailscaleOnlyWithoutATailscaleAddressFails) {
  Rig rig;
  // Fresh Deps with no bind override, so the address choice follows tailscale_only.
  Deps deps;
  deps.db = rig.db;
  deps.runtime = &rig.runtime;
  deps.interfaces = [] { return std::vector<NetAddr>{{"eth0", parse_ipv4("100.64.1.1")}, {"lo", parse_ipv4("127.0.0.1")}}; };
  RemoteAccess remote(std::move(deps));
  remote.init();
  // Neither listed interface is accepted as a Tailscale address, so the start fails with
  // kNoTailscale; enabled is turned off again while tailscale_only stays as set.
  auto set = remote.remote_set(true, free_port(), true);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, kNoTailscale);
  EXPECT_FALSE(remote.cfg().enabled);
  EXPECT_TRUE(remote.cfg().tailscale_only);
}

TEST(RemoteAccess, ANewCodeIsStoredAndRestartsOnlyARunningServer) {
  Rig rig;
  rig.remote->init();
  const std::string first = rig.remote->cfg().token;
  // While stopped, a new code is stored without starting anything.
  json status = *rig.remote->remote_new_token();
  EXPECT_NE(status["token"], first);
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(json::parse(*rig.stored())["token"], status["token"]);

  const uint16_t port = free_port();
  ASSERT_TRUE(rig.remote->remote_set(true, port, std::nullopt));
  // An open connection is dropped by the restart.
  asio::io_context io;
  beast::tcp_stream open(io);
  open.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  // With the server running, the new code restarts it, so the old server closes the open
  // connection.
  status = *rig.remote->remote_new_token();
  EXPECT_EQ(status["running"], true);
  char byte;
  beast::error_code ec;
  open.socket().read_some(asio::buffer(&byte, 1), ec);
  // The closed socket shows as end of file or as a reset, depending on the system.
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  // The restarted server serves again on the same port.
  EXPECT_EQ(http_get(port, "/").status, 200);
}

TEST(RemoteServer, ServesThePageOverTheWire) {
  Rig rig;
  rig.remote->init();
  const uint16_t port = free_port();
  ASSERT_TRUE(rig.remote->remote_set(true, port, std::nullopt));

  Got page = http_get(port, "/");
  ASSERT_EQ(page.status, 200);
  // kPage is served byte for byte.
  EXPECT_EQ(page.body, reinterpret_cast<const char*>(kPage));
  std::vector<std::string> names;
  for (const auto& [k, v] : page.headers) names.push_back(k);
  // The route's headers keep their own order, and Content-Length comes last because
  // prepare_payload adds it after them.
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Cache-Control", "X-Content-Type-Options",
                                             "Content-Security-Policy", "X-Frame-Options", "Referrer-Policy",
                                             "Content-Length"}));
  // The fourth header, the Content-Security-Policy, is the one built for the icon host
  // icons.example.
  EXPECT_EQ(page.headers[3].second, page_policy("icons.example"));

  Got head = http_get(port, "/", http::verb::head);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // HEAD sends no body but gives the GET's length; sizeof(kPage) - 1 leaves out the array's
  // terminating null.
  EXPECT_EQ(head.headers.back(), (std::pair<std::string, std::string>{"Content-Length", std::to_string(sizeof(kPage) - 1)}));

  struct Refused {
    http::verb verb;
    const char* target;
    int status;
  };
  // Methods other than GET and HEAD get 405; an encoded ".." or backslash in the path gets 400
  // from the page route.
  for (const Refused& r : {Refused{http::verb::post, "/", 405}, Refused{http::verb::put, "/index.html", 405},
                           Refused{http::verb::options, "/", 405}, Refused{http::verb::get, "/%2e%2e/x", 400},
                           Refused{http::verb::get, "/a%5Cb", 400}}) {
    SCOPED_TRACE(r.target);
    Got got = http_get(port, r.target, r.verb);
    EXPECT_EQ(got.status, r.status);
    // Refusals carry neither the page's security policy nor its caching header.
    for (const auto& [k, v] : got.headers) {
      EXPECT_NE(k, "Content-Security-Policy");
      EXPECT_NE(k, "Cache-Control");
    }
  }
  // A GET with a body is refused with 400 before any route sees it.
  EXPECT_EQ(http_get(port, "/", http::verb::get, "a body").status, 400);
}

TEST(RemoteServer, OversizedHeadersSlowHeadersAndSurplusConnectionsAreClosed) {
  ServerLimits limits;
  // Long enough that no held connection runs out of time before the fourth is tried on a loaded machine.
  limits.header_deadline = std::chrono::milliseconds(2000);
  // With three slots, the three silent sockets below fill the unsigned count, and a fourth request
  // forces an eviction.
  limits.max_connections = 3;
  Rig rig(limits);
  rig.remote->init();
  const uint16_t port = free_port();
  ASSERT_TRUE(rig.remote->remote_set(true, port, std::nullopt));

  {
    asio::io_context io;
    beast::tcp_stream s(io);
    s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    // The 9000-byte padding header is meant to exceed the header limit: the read fails, the
    // session closes its sending side, and the client's read ends in an error with no answer.
    std::string req = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n";
    beast::error_code ec;
    asio::write(s.socket(), asio::buffer(req), ec);
    char byte;
    s.socket().read_some(asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec) << "an oversized header got an answer";
  }

  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<tcp::socket>(io));
    held.back()->connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  }
  // A fourth is served: the oldest connection that sent nothing is closed to make room for it.
  EXPECT_EQ(http_get(port, "/").status, 200);
  // The others, which never send a header, are closed once the header deadline has passed.
  for (auto& s : held) {
    char byte;
    beast::error_code ec;
    s->read_some(asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec);
  }
  // Once the held sockets have gone, a fresh request is served again.
  EXPECT_EQ(http_get(port, "/").status, 200);
}
