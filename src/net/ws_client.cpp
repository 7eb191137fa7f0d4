// Links: Boost::boost, OpenSSL::SSL, OpenSSL::Crypto.
#include "net/ws_client.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <atomic>
#include <deque>
#include <set>
#include <optional>
#include <type_traits>

namespace tw::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr size_t kMaxControlPayload = 125;

struct Target {
  bool tls = false;
  std::string host;  // for resolving, SNI and certificate checks (no brackets)
  std::string port;
  std::string host_header;  // as the Host header wants it: host, or host:port for a non-default port
  std::string target;       // path and query
};

// ws[s]://host[:port][/path][?query][#fragment]; IPv6 hosts in brackets. No user info: venues never use it,
// and a URL carrying it is more likely a mistake than an address.
Result<Target> parse_ws_url(std::string_view url) {
  auto invalid = [&](std::string_view why) {
    return fail("ws invalid url (" + std::string(why) + "): " + std::string(url));
  };
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f) return invalid("bad character");
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return invalid("no scheme");
  std::string scheme(url.substr(0, sep));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  Target t;
  if (scheme == "ws") {
    t.tls = false;
  } else if (scheme == "wss") {
    t.tls = true;
  } else {
    return invalid("scheme is not ws or wss");
  }
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find('#'));
  const size_t auth_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view target = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
  if (authority.find('@') != std::string_view::npos) return invalid("user info");

  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return invalid("unclosed [");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return invalid("bad host");
      port = after.substr(1);
    }
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return invalid("no host");
  const std::string default_port = t.tls ? "443" : "80";
  if (!port.empty()) {
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9' || (value = value * 10 + unsigned(c - '0')) > 65535) return invalid("bad port");
    }
    if (value == 0) return invalid("bad port");
    t.port = std::to_string(value);
  } else {
    t.port = default_port;
  }
  t.host = std::string(host);
  t.host_header = authority.front() == '[' ? "[" + t.host + "]" : t.host;
  if (t.port != default_port) t.host_header += ":" + t.port;
  t.target = target.empty() ? "/" : target.front() == '?' ? "/" + std::string(target) : std::string(target);
  return t;
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Waits until the timer is cancelled. Signal timers stay armed at "never", so cancel() wakes every
// waiter without one waiter's re-arming cancelling another's wait.
asio::awaitable<void> wait_signal(asio::steady_timer& signal) { co_await signal.async_wait(kTuple); }

bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

std::string close_text(uint16_t code, const std::string& reason) {
  std::string text = "ws closed by server: " + std::to_string(code);
  if (!reason.empty()) text += " " + reason;
  return text;
}

}  // namespace

// State and logic shared by the plain and the TLS connection; the stream itself lives in Conn<Tls>.
// Everything here runs on `strand`.
struct WsClient::Session : std::enable_shared_from_this<WsClient::Session> {
  enum class Out { text, binary, ping, pong, close };

  Session(asio::strand<asio::any_io_executor> s, WsOptions o)
      : strand(std::move(s)), options(std::move(o)), inbox_signal(strand), space_signal(strand), write_signal(strand) {
    for (auto* t : {&inbox_signal, &space_signal, &write_signal}) t->expires_at(asio::steady_timer::time_point::max());
  }
  virtual ~Session() = default;

  // Resolve, TCP connect, TLS, upgrade. Bounded from outside by connect_within_deadline.
  virtual asio::awaitable<Result<void>> connect_steps(Target target) = 0;
  virtual asio::awaitable<beast::error_code> read_message(beast::flat_buffer& buffer, bool& text) = 0;
  virtual asio::awaitable<beast::error_code> write_message(Out kind, const std::string& payload, uint16_t code) = 0;
  // Closes the socket (and stops a pending resolve): every pending operation completes at once.
  virtual void drop() = 0;

  asio::strand<asio::any_io_executor> strand;
  WsOptions options;
  std::deque<WsFrame> inbox;
  asio::steady_timer inbox_signal;  // inbox grew or the connection ended
  asio::steady_timer space_signal;  // inbox shrank or the connection ended
  asio::steady_timer write_signal;  // a write finished or the connection ended
  bool write_busy = false;
  bool aborted = false;
  // Operations whose caller was cancelled. Caller cancellation is carried here by hand instead of
  // through co_spawn's own handler: in Boost 1.81 that handler can fire after the spawned operation
  // has finished and freed its signal (a use-after-free seen under ASan).
  std::atomic<uint64_t> next_op{1};
  std::set<uint64_t> cancelled_ops;

  void cancel_op(uint64_t op) {
    cancelled_ops.insert(op);
    inbox_signal.cancel();
    write_signal.cancel();
  }
  bool take_cancel(uint64_t op) { return cancelled_ops.erase(op) > 0; }
  void forget_op(uint64_t op) { cancelled_ops.erase(op); }
  std::optional<Error> ended;
  std::optional<std::string> server_close;  // text for reads after the server's close frame

  void end_with(std::string text) {
    if (!ended) ended = Error(std::move(text));
    inbox_signal.cancel();
    space_signal.cancel();
    write_signal.cancel();
  }

  void abort_now() {
    aborted = true;
    inbox.clear();
    end_with(std::string(kWsAborted));
    drop();
  }

  // From the control callback, inside a read.
  void on_control(websocket::frame_type kind, std::string payload, const websocket::close_reason& reason) {
    WsFrame frame;
    frame.payload = std::move(payload);
    switch (kind) {
      case websocket::frame_type::ping:
        frame.kind = WsFrame::Kind::ping;
        break;
      case websocket::frame_type::pong:
        frame.kind = WsFrame::Kind::pong;
        break;
      case websocket::frame_type::close:
        frame.kind = WsFrame::Kind::close;
        frame.close_code = reason.code == websocket::close_code::none ? 1005 : static_cast<uint16_t>(reason.code);
        frame.payload = std::string(reason.reason.c_str());
        server_close = close_text(frame.close_code, frame.payload);
        break;
    }
    inbox.push_back(std::move(frame));
    inbox_signal.cancel();
  }

  std::string read_error_text(const beast::error_code& ec) const {
    if (ec == websocket::error::closed) return server_close.value_or(close_text(1005, {}));
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated || ec == http::error::end_of_stream)
      return std::string(kWsClosed);
    if (ec == websocket::error::message_too_big)
      return "ws message over " + std::to_string(options.max_message_bytes) + " bytes";
    return "ws read failed: " + ec.message();
  }

  // Reads ahead into the inbox until the connection ends; pauses while the inbox is full.
  static asio::awaitable<void> reader_loop(std::shared_ptr<Session> self) {
    beast::flat_buffer buffer;
    for (;;) {
      while (!self->ended && self->inbox.size() >= self->options.read_ahead_frames)
        co_await wait_signal(self->space_signal);
      if (self->ended) co_return;
      bool text = false;
      beast::error_code ec = co_await self->read_message(buffer, text);
      if (self->ended) co_return;
      if (ec) {
        self->end_with(self->read_error_text(ec));
        co_return;
      }
      self->inbox.push_back(WsFrame{text ? WsFrame::Kind::text : WsFrame::Kind::binary,
                                    beast::buffers_to_string(buffer.data()), 0, std::chrono::steady_clock::now()});
      buffer.consume(buffer.size());
      self->inbox_signal.cancel();
    }
  }

  static asio::awaitable<Result<WsFrame>> do_read(std::shared_ptr<Session> self, uint64_t op) {
    co_await asio::this_coro::throw_if_cancelled(false);
    for (;;) {
      if (self->aborted) co_return fail(std::string(kWsAborted));
      if (!self->inbox.empty()) {
        WsFrame frame = std::move(self->inbox.front());
        self->inbox.pop_front();
        self->space_signal.cancel();
        co_return frame;
      }
      if (self->ended) co_return std::unexpected(*self->ended);
      co_await wait_signal(self->inbox_signal);
      if (self->take_cancel(op)) co_return fail("ws read cancelled");
    }
  }

  // do_read with a deadline on the injectable clock: do_read_many_until for one frame, or nothing
  // when the deadline came first.
  static asio::awaitable<Result<std::optional<WsFrame>>> do_read_until(std::shared_ptr<Session> self,
                                                                       tw::base::Clock* clock, int64_t deadline,
                                                                       uint64_t op) {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto frames = co_await do_read_many_until(std::move(self), clock, deadline, 1, op);
    if (!frames) co_return std::unexpected(std::move(frames.error()));
    if (frames->empty()) co_return std::optional<WsFrame>();
    co_return std::optional<WsFrame>(std::move(frames->front()));
  }

  // Every frame already queued (at most `max`), or none when the deadline came first: a busy stream
  // pays the strand hop and the deadline's timer once per batch instead of once per frame. The
  // wake-up only raises a flag on the strand and wakes the inbox waiter, so a frame that arrives at
  // the same moment stays in the inbox. Frames already queued are taken before any timer is armed.
  static asio::awaitable<Result<std::vector<WsFrame>>> do_read_many_until(std::shared_ptr<Session> self,
                                                                          tw::base::Clock* clock, int64_t deadline,
                                                                          size_t max, uint64_t op) {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto take = [&] {
      std::vector<WsFrame> frames;
      frames.reserve(std::min(max, self->inbox.size()));
      while (!self->inbox.empty() && frames.size() < max) {
        frames.push_back(std::move(self->inbox.front()));
        self->inbox.pop_front();
      }
      self->space_signal.cancel();
      return frames;
    };
    if (self->aborted) co_return fail(std::string(kWsAborted));
    if (!self->inbox.empty()) co_return take();
    auto due = std::make_shared<bool>(false);
    auto wake = [self, due] {
      asio::post(self->strand, [self, due] {
        *due = true;
        self->inbox_signal.cancel();
      });
    };
    uint64_t token = 0;
    std::optional<asio::steady_timer> timer;
    if (clock->is_virtual()) {
      token = clock->call_at(deadline, wake);
    } else {
      timer.emplace(self->strand);
      timer->expires_after(std::chrono::milliseconds(std::max<int64_t>(deadline - clock->steady_ms(), 0)));
      timer->async_wait([wake](const boost::system::error_code& ec) {
        if (!ec) wake();
      });
    }
    auto finish = [&] {
      if (clock->is_virtual()) clock->cancel(token);
      if (timer) timer->cancel();
    };
    for (;;) {
      if (self->aborted) {
        finish();
        co_return fail(std::string(kWsAborted));
      }
      if (!self->inbox.empty()) {
        finish();
        co_return take();
      }
      if (self->ended) {
        finish();
        co_return std::unexpected(*self->ended);
      }
      if (*due) {
        finish();
        co_return std::vector<WsFrame>();
      }
      co_await wait_signal(self->inbox_signal);
      if (self->take_cancel(op)) {
        finish();
        co_return fail("ws read cancelled");
      }
    }
  }

  static asio::awaitable<Result<void>> do_write(std::shared_ptr<Session> self, Out kind, std::string payload,
                                                uint16_t code, uint64_t op) {
    co_await asio::this_coro::throw_if_cancelled(false);
    if ((kind == Out::ping || kind == Out::pong || kind == Out::close) &&
        payload.size() > kMaxControlPayload - 2 * (kind == Out::close))
      co_return fail("ws control frame payload over 125 bytes");
    while (self->write_busy && !self->ended) {
      co_await wait_signal(self->write_signal);
      if (self->take_cancel(op)) co_return fail("ws send cancelled");
    }
    if (self->aborted) co_return fail(std::string(kWsAborted));
    if (self->ended) {
      // The connection is over already; closing it is then done, not an error.
      if (kind == Out::close) co_return Result<void>{};
      co_return std::unexpected(*self->ended);
    }
    self->write_busy = true;
    // The time-out drops the socket, which completes the stuck write with an error at once.
    auto timed_out = std::make_shared<bool>(false);
    std::optional<asio::steady_timer> limit;
    if (self->options.send_timeout.count() > 0) {
      limit.emplace(self->strand);
      limit->expires_after(self->options.send_timeout);
      limit->async_wait([self, timed_out](const boost::system::error_code& wait_ec) {
        if (wait_ec || self->ended) return;
        *timed_out = true;
        self->end_with(ws_send_timeout_text(self->options.send_timeout));
        self->drop();
      });
    }
    beast::error_code ec = co_await self->write_message(kind, payload, code);
    if (limit) limit->cancel();
    self->write_busy = false;
    self->write_signal.cancel();
    if (*timed_out) co_return fail(ws_send_timeout_text(self->options.send_timeout));
    if (self->aborted) co_return fail(std::string(kWsAborted));
    if (kind == Out::close) {
      // After our close the server's answer ends the read loop; either way nothing more is sent.
      if (!ec || ec == websocket::error::closed || ec == asio::error::eof) {
        self->end_with("ws closed by client");
        co_return Result<void>{};
      }
    }
    if (ec) co_return fail("ws send failed: " + ec.message());
    co_return Result<void>{};
  }

  struct Attempt {
    explicit Attempt(const asio::any_io_executor& ex) : signal(ex) {}
    bool done = false;
    Result<void> result;
    asio::steady_timer signal;
  };

  static asio::awaitable<void> run_attempt(std::shared_ptr<Session> self, std::shared_ptr<Attempt> attempt,
                                           Target target) {
    Result<void> r = co_await self->connect_steps(std::move(target));
    if (attempt->done) co_return;
    attempt->done = true;
    attempt->result = std::move(r);
    attempt->signal.cancel();
  }

  // The connect steps run as a task of their own so that the deadline holds even where a step cannot
  // be interrupted (a name lookup blocks in the system resolver): on expiry the caller gets its answer
  // at once and the abandoned attempt finishes in the background against a closed socket.
  static asio::awaitable<Result<void>> open(std::shared_ptr<Session> self, Target target) {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto attempt = std::make_shared<Attempt>(self->strand);
    attempt->signal.expires_after(self->options.connect_timeout);
    asio::co_spawn(self->strand, run_attempt(self, attempt, std::move(target)), asio::detached);
    co_await attempt->signal.async_wait(kTuple);
    if (!attempt->done) {
      attempt->done = true;
      const bool by_caller = cancelled(co_await asio::this_coro::cancellation_state);
      self->abort_now();
      co_return fail(by_caller ? "ws connect cancelled" : std::string(kWsConnectTimeout));
    }
    if (!attempt->result) {
      self->abort_now();
      co_return attempt->result;
    }
    asio::co_spawn(self->strand, reader_loop(self), asio::detached);
    co_return Result<void>{};
  }
};

namespace {

template <bool Tls>
class Conn final : public WsClient::Session {
 public:
  using Next = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

  Conn(asio::strand<asio::any_io_executor> s, WsOptions o) requires(!Tls)
      : Session(s, std::move(o)), ws_(s), resolver_(s) {}

  Conn(asio::strand<asio::any_io_executor> s, WsOptions o, std::unique_ptr<ssl::context> ctx) requires(Tls)
      : Session(s, std::move(o)), ctx_(std::move(ctx)), ws_(s, *ctx_), resolver_(s) {}

  asio::awaitable<Result<void>> connect_steps(Target t) override {
    auto [rec, endpoints] = co_await resolver_.async_resolve(t.host, t.port, kTuple);
    if (rec) co_return fail("ws resolve failed for " + t.host + ": " + rec.message());
    auto [cec, ep] = co_await beast::get_lowest_layer(ws_).async_connect(endpoints, kTuple);
    if (cec) co_return fail("ws connect failed: " + cec.message());
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);

    if constexpr (Tls) {
      SSL* handle = ws_.next_layer().native_handle();
      if (!is_ip_literal(t.host) && !SSL_set_tlsext_host_name(handle, t.host.c_str()))
        co_return fail("ws tls: cannot set the server name " + t.host);
      ws_.next_layer().set_verify_mode(ssl::verify_peer);
      ws_.next_layer().set_verify_callback(ssl::host_name_verification(t.host));
      auto [hec] = co_await ws_.next_layer().async_handshake(ssl::stream_base::client, kTuple);
      if (hec) {
        std::string text = "ws tls handshake failed: " + hec.message();
        const long verify = SSL_get_verify_result(handle);
        if (verify != X509_V_OK) text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
        co_return fail(text);
      }
    }

    // From here on the websocket layer's own time-outs apply; the idle time-out and keep-alive pings
    // stay off because the session runner owns both. The handshake time-out also bounds close().
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = options.connect_timeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [ua = options.user_agent, headers = options.headers](websocket::request_type& req) {
          req.set(http::field::user_agent, ua);
          for (const auto& [name, value] : headers) req.set(name, value);
        }));
    ws_.read_message_max(options.max_message_bytes);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      on_control(kind, std::string(payload), ws_.reason());
    });

    websocket::response_type res;
    auto [wec] = co_await ws_.async_handshake(res, t.host_header, t.target, kTuple);
    if (wec) {
      if (res.result_int() != 0 && res.result() != http::status::switching_protocols)
        co_return fail("ws upgrade refused: HTTP " + std::to_string(res.result_int()) +
                       (res.reason().empty() ? "" : " " + std::string(res.reason())));
      co_return fail("ws handshake failed: " + wec.message());
    }
    co_return Result<void>{};
  }

  asio::awaitable<beast::error_code> read_message(beast::flat_buffer& buffer, bool& text) override {
    auto [ec, n] = co_await ws_.async_read(buffer, kTuple);
    text = ws_.got_text();
    co_return ec;
  }

  asio::awaitable<beast::error_code> write_message(Out kind, const std::string& payload, uint16_t code) override {
    switch (kind) {
      case Out::text:
      case Out::binary: {
        ws_.text(kind == Out::text);
        auto [ec, n] = co_await ws_.async_write(asio::buffer(payload), kTuple);
        co_return ec;
      }
      case Out::ping: {
        auto [ec] = co_await ws_.async_ping(websocket::ping_data(payload.c_str()), kTuple);
        co_return ec;
      }
      case Out::pong: {
        auto [ec] = co_await ws_.async_pong(websocket::ping_data(payload.c_str()), kTuple);
        co_return ec;
      }
      case Out::close: {
        websocket::close_reason reason;
        reason.code = code;
        reason.reason = payload.c_str();
        auto [ec] = co_await ws_.async_close(reason, kTuple);
        co_return ec;
      }
    }
    co_return beast::error_code{};
  }

  void drop() override {
    beast::error_code ignored;
    resolver_.cancel();
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  std::unique_ptr<ssl::context> ctx_;  // TLS only; outlives the stream that refers to it
  websocket::stream<Next> ws_;
  tcp::resolver resolver_;
};

Result<std::unique_ptr<ssl::context>> make_tls_context() {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                   ec);
  if (!ec) ctx->set_default_verify_paths(ec);
  if (ec) return fail("ws tls: cannot load the system certificate store: " + ec.message());
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

}  // namespace

// The public entry points are plain functions that start the coroutines doing the work on the strand.
asio::awaitable<Result<WsClient>> WsClient::connect(asio::any_io_executor executor, std::string url,
                                                    WsOptions options) {
  return connect_impl(std::move(executor), std::move(url), std::move(options));
}

asio::awaitable<Result<WsClient>> WsClient::connect(asio::any_io_executor executor, std::string url) {
  return connect_impl(std::move(executor), std::move(url), WsOptions());
}

asio::awaitable<Result<WsClient>> WsClient::connect_impl(asio::any_io_executor executor, std::string url,
                                                         WsOptions options) {
  Result<Target> target = parse_ws_url(url);
  if (!target) co_return std::unexpected(target.error());
  auto strand = asio::make_strand(executor);
  std::shared_ptr<Session> session;
  if (target->tls) {
    auto ctx = make_tls_context();
    if (!ctx) co_return std::unexpected(ctx.error());
    session = std::make_shared<Conn<true>>(strand, std::move(options), std::move(*ctx));
  } else {
    session = std::make_shared<Conn<false>>(strand, std::move(options));
  }
  Target t = std::move(*target);
  // The caller's cancellation is carried by hand, as in on_strand: an abort while connecting ends the
  // session on its strand, which makes the open fail, instead of going through co_spawn's handler.
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot slot = state.slot();
  if (slot.is_connected()) {
    slot.assign([session](asio::cancellation_type) { asio::post(session->strand, [session] { session->abort_now(); }); });
  }
  Result<void> opened = co_await asio::co_spawn(strand, Session::open(session, std::move(t)),
                                                asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  if (slot.is_connected()) slot.clear();
  if (!opened) co_return std::unexpected(opened.error());
  co_return WsClient(std::move(session));
}

WsClient::WsClient(std::shared_ptr<Session> session) : session_(std::move(session)) {}
WsClient::WsClient(WsClient&&) noexcept = default;

WsClient& WsClient::operator=(WsClient&& other) noexcept {
  if (this != &other) {
    abort();
    session_ = std::move(other.session_);
  }
  return *this;
}

WsClient::~WsClient() { abort(); }

void WsClient::abort() {
  if (!session_) return;
  asio::post(session_->strand, [s = session_] { s->abort_now(); });
}

namespace {

// Runs one operation of the session on its strand. A cancellation of the caller marks the operation
// cancelled on the strand and wakes its waits; the session outlives the handler through its pointer.
template <class T, class Op>
asio::awaitable<T> on_strand(std::shared_ptr<WsClient::Session> s, Op make_op) {
  const uint64_t op = s->next_op++;
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot slot = state.slot();
  if (slot.is_connected()) {
    slot.assign([s, op](asio::cancellation_type) {
      asio::post(s->strand, [s, op] { s->cancel_op(op); });
    });
  }
  T result = co_await asio::co_spawn(s->strand, make_op(op),
                                     asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  if (slot.is_connected()) slot.clear();
  asio::post(s->strand, [s, op] { s->forget_op(op); });
  co_return result;
}

}  // namespace

asio::awaitable<Result<WsFrame>> WsClient::read() {
  auto s = session_;
  return on_strand<Result<WsFrame>>(s, [s](uint64_t op) { return Session::do_read(s, op); });
}

asio::awaitable<Result<std::optional<WsFrame>>> WsClient::read_until(tw::base::Clock& clock, int64_t deadline_ms) {
  auto s = session_;
  return on_strand<Result<std::optional<WsFrame>>>(
      s, [s, &clock, deadline_ms](uint64_t op) { return Session::do_read_until(s, &clock, deadline_ms, op); });
}

asio::awaitable<Result<std::vector<WsFrame>>> WsClient::read_many_until(tw::base::Clock& clock, int64_t deadline_ms,
                                                                        size_t max_frames) {
  auto s = session_;
  const size_t max = std::max<size_t>(max_frames, 1);
  return on_strand<Result<std::vector<WsFrame>>>(
      s, [s, &clock, deadline_ms, max](uint64_t op) { return Session::do_read_many_until(s, &clock, deadline_ms, max, op); });
}

asio::awaitable<Result<void>> WsClient::write(int kind, std::string payload, uint16_t code) {
  auto s = session_;
  return on_strand<Result<void>>(s, [s, kind, payload = std::move(payload), code](uint64_t op) mutable {
    return Session::do_write(s, static_cast<Session::Out>(kind), std::move(payload), code, op);
  });
}

std::string ws_send_timeout_text(std::chrono::milliseconds limit) {
  return "ws send timeout (no progress for " + std::to_string(limit.count() / 1000) + "s)";
}

asio::awaitable<Result<void>> WsClient::send_text(std::string text) {
  return write(static_cast<int>(Session::Out::text), std::move(text), 0);
}

asio::awaitable<Result<void>> WsClient::send_binary(std::string bytes) {
  return write(static_cast<int>(Session::Out::binary), std::move(bytes), 0);
}

asio::awaitable<Result<void>> WsClient::ping(std::string payload) {
  return write(static_cast<int>(Session::Out::ping), std::move(payload), 0);
}

asio::awaitable<Result<void>> WsClient::pong(std::string payload) {
  return write(static_cast<int>(Session::Out::pong), std::move(payload), 0);
}

asio::awaitable<Result<void>> WsClient::close(uint16_t code, std::string reason) {
  return write(static_cast<int>(Session::Out::close), std::move(reason), code);
}

}  // namespace tw::net
