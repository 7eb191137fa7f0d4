#include "shell/browser/page_server.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "base/log.h"
#include "base/secret.h"
#include "base/thread_name.h"
#include "base/stage_times.h"
#include "json/json.h"
#include "shell/assets.h"
#include "shell/page_call.h"

namespace tw::shell::browser {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;

constexpr std::string_view kTarget = "tarnwick::shell";
constexpr std::string_view kSocketPath = "/__tw/ws";
constexpr std::string_view kBridgePath = "/__tw/bridge.js";
// 64u << 20 is 64 MiB, the largest incoming message a session accepts.
constexpr size_t kMaxMessage = 64u << 20;
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// Compact output with non-ASCII left as is; invalid UTF-8 is replaced instead of making dump
// throw.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

struct WsSession : std::enable_shared_from_this<WsSession> {
  explicit WsSession(beast::tcp_stream stream) : ws(std::move(stream)) {}

  using Handed = std::optional<std::chrono::steady_clock::time_point>;

  websocket::stream<beast::tcp_stream> ws;
  // Texts to write, each with the time a timed event was handed over (for the stage times).
  std::deque<std::pair<std::shared_ptr<const std::string>, Handed>> outbox;
  // True while a write_all coroutine runs; it keeps at most one write in flight on the stream,
  // which a WebSocket stream requires.
  bool writing = false;
  // Set on a write error or when the read loop ends; after that, queued texts are dropped and send
  // ignores new ones.
  bool closed = false;

  // Server thread only.
  void send(std::string text) { send(std::make_shared<const std::string>(std::move(text)), std::nullopt); }
  void send(std::shared_ptr<const std::string> text, Handed handed) {
    if (closed) return;
    outbox.emplace_back(std::move(text), handed);
    if (writing) return;
    writing = true;
    // The coroutine holds a shared_ptr to the session, which keeps the session alive until its
    // queue is drained, even after it has left the session set.
    asio::co_spawn(ws.get_executor(), write_all(shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> write_all(std::shared_ptr<WsSession> self) {
    while (!self->outbox.empty() && !self->closed) {
      self->ws.text(true);
      const auto& [text, handed] = self->outbox.front();
      // Texts queued while this write waits are appended and written by this same loop.
      auto [ec, n] = co_await self->ws.async_write(asio::buffer(*text), kUseTuple);
      if (ec) {
        self->closed = true;
        continue;
      }
      if (handed) {
        // Recorded only after the write completes, so desktop_send measures from the handover in
        // broadcast to the end of the write.
        base::stages::record_us(base::stages::Stage::desktop_send,
                                std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - *handed).count());
      }
      self->outbox.pop_front();
    }
    if (self->closed) self->outbox.clear();
    self->writing = false;
  }
};

struct Target {
  std::string path;
  std::optional<std::string> secret;
};

Target parse_target(std::string_view target) {
  auto url = boost::urls::parse_origin_form(target);
  // An unparsable target yields an empty path and no secret; that path is not the socket path, so
  // an upgrade is answered 404.
  if (!url) return {};
  Target t{url->path(), std::nullopt};
  auto it = url->params().find("s");
  // Only the first "s" parameter counts.
  if (it != url->params().end()) t.secret = std::string((*it).value);
  return t;
}

}  // namespace

std::string with_bridge(std::string_view html) {
  const std::string tag = "<script src=\"" + std::string(kBridgePath) + "\"></script>";
  std::string lower(html);
  // Lowercasing a copy character by character keeps its length, so positions found in the copy
  // index the original html too.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto head = lower.find("<head");
  if (head != std::string::npos) {
    auto end = lower.find('>', head);
    // Example: "<html><HEAD lang=en><title>" gets the tag right after "<HEAD lang=en>", with the
    // original case kept.
    if (end != std::string::npos) return std::string(html.substr(0, end + 1)) + tag + std::string(html.substr(end + 1));
  }
  // Without a head element, the tag goes first.
  return tag + std::string(html);
}

struct PageServer::Impl : std::enable_shared_from_this<Impl> {
  // The io_context is declared first so that it is destroyed last, after everything its
  // handlers may still hold.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  Context context;
  OnCall on_call;
  // New for each server and compared with the s parameter of every socket upgrade.
  const std::string secret = base::random_secret();
  // Atomic because port() and address() read it from other threads.
  std::atomic<uint16_t> port{0};
  std::string csp;
  std::string index_html;
  std::set<std::shared_ptr<WsSession>> sessions;  // server thread only
  std::thread thread;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kUseTuple);
      // Closing the acceptor or stopping the context ends the loop instead of retrying.
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) {
        // Out of descriptors and the like: wait a little instead of spinning.
        asio::steady_timer pause(io, std::chrono::milliseconds(100));
        co_await pause.async_wait(kUseTuple);
        continue;
      }
      // Each connection runs as its own coroutine, so a slow connection does not hold up
      // accepting.
      asio::co_spawn(io, http_session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> http_session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      // Reset before each request, so an idle keep-alive connection is closed after 60 seconds.
      stream.expires_after(std::chrono::seconds(60));
      http::request_parser<http::string_body> parser;
      // A header over 16 KiB or a body over 64 KiB fails the read and ends the connection.
      parser.header_limit(16 * 1024);
      parser.body_limit(64 * 1024);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kUseTuple);
      if (ec) co_return;
      http::request<http::string_body> req = parser.release();
      const Target target = parse_target(req.target());
      if (websocket::is_upgrade(req)) {
        if (target.path != kSocketPath) {
          co_await write_plain(stream, req, http::status::not_found, "not found");
          co_return;
        }
        // The secret guards only the socket; plain GET requests for page files are served without
        // it.
        if (!target.secret || !base::same_secret(*target.secret, secret)) {
          std::string peer;
          beast::error_code pe;
          auto remote = stream.socket().remote_endpoint(pe);
          if (!pe) peer = remote.address().to_string() + ":" + std::to_string(remote.port());
          TW_LOG_WARN(kTarget, "page connection refused from {}: {}", peer,
                      target.secret ? "wrong secret" : "no secret");
          co_await write_plain(stream, req, http::status::forbidden, "forbidden");
          co_return;
        }
        // The HTTP timeout is removed because the WebSocket stream's own timeouts take over.
        stream.expires_never();
        co_await websocket_session(std::move(stream), std::move(req));
        co_return;
      }
      auto res = respond(req, target);
      const bool keep = res.keep_alive();
      auto [wec, wn] = co_await http::async_write(stream, res, kUseTuple);
      // A failed write, or a response without keep-alive, ends the connection after its send side
      // is closed.
      if (wec || !keep) {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
    }
  }

  static void common_headers(http::response<http::string_body>& res) {
    res.set(http::field::server, "tarnwick");
    res.set(http::field::cache_control, "no-cache");
    res.set("X-Content-Type-Options", "nosniff");
    // The page address carries the launch secret: never hand it to another site.
    res.set("Referrer-Policy", "no-referrer");
  }

  asio::awaitable<void> write_plain(beast::tcp_stream& stream, const http::request<http::string_body>& req,
                                    http::status status, std::string_view text) {
    http::response<http::string_body> res{status, req.version()};
    common_headers(res);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::string(text);
    // Refusals always close the connection, and each caller returns right after.
    res.keep_alive(false);
    res.prepare_payload();
    co_await http::async_write(stream, res, kUseTuple);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  http::response<http::string_body> respond(const http::request<http::string_body>& req, const Target& target) {
    http::response<http::string_body> res{http::status::ok, req.version()};
    common_headers(res);
    res.keep_alive(req.keep_alive());
    auto plain = [&](http::status status, std::string_view text) {
      res.result(status);
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.body() = std::string(text);
    };
    // HEAD and every other method except GET get 405.
    if (req.method() != http::verb::get) {
      plain(http::status::method_not_allowed, "method not allowed");
    } else if (target.path == "/" || target.path == "/index.html") {
      res.set(http::field::content_type, mime_type(".html"));
      res.set("Content-Security-Policy", csp);
      res.body() = index_html;
    } else if (target.path == kBridgePath) {
      res.set(http::field::content_type, mime_type(".js"));
      res.body() = std::string(browser_bridge_script());
    } else if (const Asset* asset = find_page_asset(target.path)) {
      res.set(http::field::content_type, mime_type(asset->path));
      res.body() = std::string(asset->text());
    } else {
      plain(http::status::not_found, "not found");
    }
    // Sets Content-Length from the body.
    res.prepare_payload();
    return res;
  }

  asio::awaitable<void> websocket_session(beast::tcp_stream stream, http::request<http::string_body> req) {
    auto session = std::make_shared<WsSession>(std::move(stream));
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.keep_alive_pings = true;  // an idle page stays connected; a vanished one is noticed
    session->ws.set_option(timeouts);
    session->ws.read_message_max(kMaxMessage);
    auto [aec] = co_await session->ws.async_accept(req, kUseTuple);
    if (aec) co_return;
    // Registered only after a successful handshake, so broadcasts never reach a session that is
    // still negotiating.
    sessions.insert(session);
    TW_LOG_DEBUG(kTarget, "page connected ({} open)", sessions.size());
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await session->ws.async_read(buffer, kUseTuple);
      if (ec) break;
      const bool text = session->ws.got_text();
      std::string frame = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      // Binary frames are skipped and the connection stays open.
      if (!text) {
        TW_LOG_WARN(kTarget, "page frame refused: binary frame of {} bytes", frame.size());
        continue;
      }
      on_frame(session, frame);
    }
    // Marking the session closed makes replies still on their way drop silently instead of
    // queueing on a finished stream.
    session->closed = true;
    sessions.erase(session);
    TW_LOG_DEBUG(kTarget, "page disconnected ({} open)", sessions.size());
  }

  void on_frame(const std::shared_ptr<WsSession>& session, std::string_view text) {
    PageCall call = read_page_call(text);
    if (!call.problem.empty()) TW_LOG_WARN(kTarget, "page frame refused: {}", call.problem);
    // Without an id no reply can be addressed, so the frame is dropped after any warning.
    if (!call.id) return;
    Reply reply(deliver_to(session, *call.id));
    // A refused call is answered with its refusal text and never reaches on_call.
    if (!call.refusal.empty()) return reply.reject(call.refusal);
    on_call(Call{std::move(call.name), std::move(call.args), std::move(reply)});
  }

  Reply::Deliver deliver_to(const std::shared_ptr<WsSession>& session, uint64_t id) {
    // Weak pointers let a reply outlive both the server and the session; if either is gone, the
    // reply is dropped.
    return [server = weak_from_this(), target = std::weak_ptr<WsSession>(session), id](const json* value,
                                                                                      std::string_view error) {
      auto self = server.lock();
      if (!self) return;
      // Example: id 7 with value {"a":1} gives {"id":7,"ok":{"a":1}}, and the error "bad" gives
      // {"id":7,"err":"bad"}.
      std::string text = "{\"id\":" + std::to_string(id);
      if (value) text += ",\"ok\":" + dump(*value) + "}";
      else text += ",\"err\":" + dump(json(std::string(error))) + "}";
      // The text is built on the replying thread; only send runs on the server thread, where
      // session state lives.
      asio::post(self->io, [target, text = std::move(text)]() mutable {
        if (auto s = target.lock()) s->send(std::move(text));
      });
    };
  }
};

// Impl is created by make_shared so that weak_from_this in deliver_to works.
PageServer::PageServer(Context context, OnCall on_call) : impl_(std::make_shared<Impl>()) {
  impl_->context = std::move(context);
  impl_->on_call = std::move(on_call);
}

PageServer::~PageServer() { stop(); }

tw::Result<void> PageServer::listen(uint16_t port) {
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  // reuse_address lets a fixed port be bound again soon after a previous run has closed it.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    // Closing the acceptor on failure makes a later start return without serving.
    acceptor.close(ignored);
    return tw::fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  }
  // With port 0 the system picks the port, and the real one is read back here.
  impl_->port = acceptor.local_endpoint().port();
  const std::string channel = "ws://127.0.0.1:" + std::to_string(impl_->port.load());
  // The policy text is built from the socket origin, which needs the real port.
  impl_->csp = csp_text(impl_->context, channel);
  const Asset* index = find_page_asset("/index.html");
  // Without an index.html, the page is a minimal stub that still gets the bridge.
  impl_->index_html = with_bridge(index ? index->text() : std::string_view("<!doctype html><title>Tarnwick</title>"));
  return {};
}

void PageServer::start() {
  // A second call, or one after a failed listen, does nothing.
  if (impl_->thread.joinable() || !impl_->acceptor.is_open()) return;
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  // A raw Impl pointer is enough because stop joins the thread before impl_ can be released.
  impl_->thread = std::thread([impl = impl_.get()] {
    base::name_this_thread("tw-pages");
    impl->io.run();
  });
}

void PageServer::stop() {
  // Pending coroutines are not resumed after this; run returns on the thread, which is then
  // joined. A later call, as from the destructor, finds nothing left to join.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

uint16_t PageServer::port() const { return impl_->port.load(); }

std::string PageServer::address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port.load()) + "/?s=" + impl_->secret;
}

void PageServer::broadcast(std::string_view event, const nlohmann::json& payload) {
  const auto began = std::chrono::steady_clock::now();
  // Example: event "flow" with payload [1] gives {"event":"flow","payload":[1]}.
  auto text = std::make_shared<const std::string>("{\"event\":" + dump(json(std::string(event))) +
                                                  ",\"payload\":" + dump(payload) + "}");
  // The live "flow" events are the ones the stage times follow.
  WsSession::Handed handed;
  // The handover time is taken before the text is built, so event_json records only the formatting
  // time.
  if (event == "flow" && base::stages::on()) {
    handed = began;
    base::stages::record_us(base::stages::Stage::event_json, std::chrono::duration_cast<std::chrono::microseconds>(
                                                                 std::chrono::steady_clock::now() - began).count());
  }
  // Every page shares the one text.
  asio::post(impl_->io, [impl = impl_.get(), text = std::move(text), handed] {
    // Runs on the server thread, the only thread that touches sessions; each session queues the
    // same shared text.
    for (const auto& s : impl->sessions) s->send(text, handed);
  });
}

}  // namespace tw::shell::browser
