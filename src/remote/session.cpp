#include "remote/session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <mutex>

#include "base/json.h"
#include "base/log.h"
#include "base/secret.h"
#include "base/stage_times.h"
#include "json/json.h"
#include "net/channel.h"
#include "remote/addresses.h"
#include "remote/origin.h"

namespace tw::remote {

namespace {

namespace websocket = beast::websocket;
using json = nlohmann::json;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTarget = "tarnwick::remote";

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// A client's chart view, cleared once when the session ends; a set_view that finishes later finds
// the session over and leaves the hub alone.
struct ViewSlot {
  std::mutex mutex;
  bool ended = false;
};

// What a phone's requests hold: how many run, and the bytes of their replies not yet sent. Shared
// with the request tasks, which outlive the session when the phone goes.
struct Flight {
  std::atomic<size_t> running{0};
  std::atomic<size_t> queued_bytes{0};
  std::atomic<bool> over_budget{false};
  std::function<void()> request_ended;  // wakes a reader that waits for room
  std::function<void()> overflow;       // ends the session (its writer may be stuck in a send)
};

struct Session : std::enable_shared_from_this<Session> {
  Session(beast::tcp_stream stream, std::shared_ptr<Sessions> s, std::shared_ptr<Conn> c)
      : ws(std::move(stream)),
        shared(std::move(s)),
        conn(std::move(c)),
        timer(conn->strand),
        replies(shared->limits.reply_queue) {}

  websocket::stream<beast::tcp_stream> ws;
  std::shared_ptr<Sessions> shared;
  std::shared_ptr<Conn> conn;
  asio::steady_timer timer;  // the sign-in deadline, then the writer's wait for work
  net::BoundedChannel<std::string> replies;
  std::shared_ptr<Wake> wake = std::make_shared<Wake>();
  std::shared_ptr<ViewSlot> view = std::make_shared<ViewSlot>();
  std::shared_ptr<Flight> flight = std::make_shared<Flight>();
  asio::steady_timer flight_timer{conn->strand};  // the reader's wait for a request to end
  std::string key;
  uint64_t cursor = 0;
  bool ending = false;

  bool dropped = false;
  void drop() {
    dropped = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().close(ec);
  }

  asio::awaitable<bool> send(std::string_view text) {
    ws.text(true);
    auto [ec, n] = co_await ws.async_write(asio::buffer(text.data(), text.size()), kTuple);
    co_return !ec;
  }
};

asio::awaitable<void> refuse(beast::tcp_stream& stream, const HttpRequest& req, http::status status,
                             std::string_view text, std::optional<long> retry_after = std::nullopt) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  if (retry_after) res.set(http::field::retry_after, std::to_string(*retry_after));
  res.body() = std::string(text);
  res.keep_alive(false);
  res.prepare_payload();
  (void)co_await http::async_write(stream, res, kTuple);
}

// The first message, read beside the sign-in deadline (a WebSocket read is not raced against a
// timer directly: the reader finishes on its own and cancels the deadline).
struct FirstMessage {
  bool done = false;
  beast::error_code ec;
  bool text = false;
  std::string data;
};

asio::awaitable<void> read_first(std::shared_ptr<Session> s, std::shared_ptr<FirstMessage> first, Guard::Ticket ticket) {
  beast::flat_buffer buffer;
  auto [ec, n] = co_await s->ws.async_read(buffer, kTuple);
  s->shared->guard.spoke(ticket);
  first->ec = ec;
  first->text = s->ws.got_text();
  first->data = beast::buffers_to_string(buffer.data());
  first->done = true;
  s->timer.cancel();
}

// Empty when the code is right; else why the sign-in failed, and whether it was a guess.
struct Verdict {
  std::string why;
  bool guess = false;
  bool gone = false;  // nobody is left to hear the refusal
};

Verdict judge(const Session& s, const FirstMessage& first, uint64_t generation) {
  // Holding a sign-in slot in silence costs a guess: otherwise a few addresses could keep every
  // slot taken for free.
  // Closed by the server (a stop, or room made for others): not the phone's doing.
  if (s.conn->closed) return {"connection closed by the server", false, true};
  if (!first.done) return {"no sign-in within the time allowed", true};
  if (first.ec == websocket::error::message_too_big) return {"sign-in message too large", true};
  if (first.ec) return {"connection ended before signing in", false, true};
  if (!first.text) return {"sign-in was not a text message", true};
  const json j = json::parse(first.data, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {"sign-in was not a JSON object", true};
  const auto it = j.find("auth");
  if (it == j.end() || !it->is_string()) return {"sign-in had no access code", true};
  if (s.conn->generation != generation) return {"the server restarted during the sign-in", false};
  if (!s.shared->code_matches || !s.shared->code_matches(it->get_ref<const std::string&>()))
    return {"wrong access code", true};
  return {};
}

net::Task<void> request(std::shared_ptr<Sessions> shared, std::shared_ptr<ViewSlot> view, std::string key, json id,
                        std::string name, json args, std::string refusal, net::BoundedChannel<std::string> replies,
                        std::shared_ptr<Wake> wake, std::shared_ptr<Flight> flight) {
  struct Ended {
    Flight& f;
    ~Ended() {
      f.running.fetch_sub(1);
      if (f.request_ended) f.request_ended();
    }
  } ended{*flight};
  tw::Result<json> out = json(nullptr);
  if (!refusal.empty()) {
    out = tw::fail(std::move(refusal));
  } else if (name == "set_view") {
    const json* wanted = nullptr;
    if (args.is_object()) {
      auto it = args.find("view");
      if (it != args.end() && !it->is_null()) wanted = &*it;
    }
    std::lock_guard lock(view->mutex);
    if (!view->ended) {
      auto done = shared->set_view ? shared->set_view(key, wanted) : tw::fail("chart views are not available");
      if (!done) out = std::unexpected(done.error());
    }
  } else if (shared->dispatch) {
    auto shared_args = std::make_shared<const json>(std::move(args));
    auto result = co_await shared->dispatch(std::move(name), std::move(shared_args));
    out = std::move(result);
  } else {
    out = tw::fail("unknown command '" + name + "'");
  }
  json reply = out ? json{{"id", std::move(id)}, {"ok", true}, {"value", std::move(*out)}}
                   : json{{"error", out.error().message}, {"id", std::move(id)}, {"ok", false}};
  std::string text = dump(reply);
  // Counted before it waits for room: a reply waiting to be queued is held all the same.
  const size_t bytes = text.size();
  if (flight->queued_bytes.fetch_add(bytes) + bytes > shared->limits.reply_bytes_max) {
    flight->queued_bytes.fetch_sub(bytes);
    if (!flight->over_budget.exchange(true) && flight->overflow) flight->overflow();
    co_return;
  }
  const bool queued = co_await replies.send(std::move(text));
  if (queued) {
    wake->notify();
  } else {
    flight->queued_bytes.fetch_sub(bytes);
  }
}

// The id of a request that cannot be read whole, read from its text alone; null when it has none
// that can be read safely.
json salvaged_id(std::string_view text, size_t depth_max) {
  auto raw = base::top_level_member(text, "id");
  if (!raw || base::json_nests_deeper_than(*raw, depth_max)) return nullptr;
  auto id = base::parse_json(*raw);
  return id ? std::move(*id) : json(nullptr);
}

void start_request(const std::shared_ptr<Session>& s, std::string_view text) {
  if (!s->shared->runtime) return;
  auto spawn = [&](json id, std::string name, json args, std::string refusal) {
    s->flight->running.fetch_add(1);
    s->shared->runtime->spawn(request(s->shared, s->view, s->key, std::move(id), std::move(name), std::move(args),
                                      std::move(refusal), s->replies, s->wake, s->flight));
  };
  const size_t depth_max = s->shared->limits.message_depth_max;
  if (base::json_nests_deeper_than(text, depth_max)) {
    spawn(salvaged_id(text, depth_max), {}, nullptr,
          "request nested too deeply (more than " + std::to_string(depth_max) + " levels)");
    return;
  }
  auto parsed = base::parse_json(text);
  if (!parsed) {
    // A request that says who it is gets told what was wrong (a lone surrogate "\ud800", a number
    // beyond a double such as 1e999, NaN); text with no id at all is no request and goes unanswered.
    if (!base::top_level_member(text, "id")) return;
    spawn(salvaged_id(text, depth_max), {}, nullptr, "malformed request: " + parsed.error().message);
    return;
  }
  json& j = *parsed;
  json id = nullptr, args = nullptr;
  std::string name;
  if (j.is_object()) {
    if (auto it = j.find("id"); it != j.end()) id = std::move(*it);
    if (auto it = j.find("cmd"); it != j.end() && it->is_string()) name = it->get<std::string>();
    if (auto it = j.find("args"); it != j.end()) args = std::move(*it);
  }
  // Records read from the arguments (a signal configuration, an alert rule) refuse a key given
  // twice, which the parsed value no longer shows: the text is read once more, strictly.
  std::string refusal;
  if (auto strict = tw::base::parse_json(text, tw::base::Duplicates::refuse); !strict)
    refusal = "invalid args for command `" + name + "`: " + strict.error().message;
  spawn(std::move(id), std::move(name), std::move(args), std::move(refusal));
}

// The one writer of a signed-in connection: replies first, then events, one write at a time.
asio::awaitable<void> write_loop(std::shared_ptr<Session> s) {
  for (;;) {
    if (s->ending) break;
    if (s->flight->over_budget.load()) break;
    if (auto reply = s->replies.try_recv()) {
      const size_t bytes = reply->size();
      const bool sent = co_await s->send(*reply);
      s->flight->queued_bytes.fetch_sub(bytes);
      if (!sent) break;
      continue;
    }
    EventRing::TimePoint pushed{};
    if (auto event = s->shared->ring.next(s->cursor, s->key, &pushed)) {
      const bool sent = co_await s->send(*event);
      if (!sent) break;
      if (pushed != EventRing::TimePoint{})
        base::stages::record_us(base::stages::Stage::phone_send, std::chrono::duration_cast<std::chrono::microseconds>(
                                                                     std::chrono::steady_clock::now() - pushed).count());
      continue;
    }
    s->wake->waiting.store(true);
    if (s->ending || s->flight->over_budget.load() || s->replies.size() > 0 || s->shared->ring.end() > s->cursor) {
      s->wake->waiting.store(false);
      continue;
    }
    s->timer.expires_at(asio::steady_timer::time_point::max());
    (void)co_await s->timer.async_wait(kTuple);
    s->wake->waiting.store(false);
  }
  s->drop();  // the reader ends too
}

}  // namespace

asio::awaitable<void> ws_session(std::shared_ptr<Sessions> shared, std::shared_ptr<Conn> conn,
                                 beast::tcp_stream& stream, HttpRequest req) {
  const std::string peer = dotted(conn->peer);
  const auto host = req.find(http::field::host);
  const auto origin = req.find(http::field::origin);
  const std::string_view host_text = host == req.end() ? std::string_view() : std::string_view(host->value());
  std::optional<std::string_view> origin_text;
  if (origin != req.end()) origin_text = std::string_view(origin->value());
  if (auto why = refuse_origin(host_text, origin_text, shared->machine)) {
    shared->refusals.refused(conn->peer, "phone connection from " + peer + " refused: " + *why);
    co_await refuse(stream, req, http::status::forbidden, "forbidden");
    co_return;
  }
  if (auto wait = shared->guard.locked(conn->peer, Guard::Clock::now())) {
    const long seconds = static_cast<long>((wait->count() + 999) / 1000);
    shared->refusals.refused(conn->peer, "phone connection from " + peer + " refused: locked out after failed sign-ins");
    co_await refuse(stream, req, http::status::too_many_requests, "too many failed sign-ins", seconds);
    co_return;
  }
  // Closed on its own strand, like a stop, should it have to make room for a newer sign-in.
  auto make_room = [weak_shared = std::weak_ptr<Sessions>(shared), weak_conn = std::weak_ptr<Conn>(conn), peer] {
    auto c = weak_conn.lock();
    if (!c) return;
    if (auto sessions = weak_shared.lock())
      sessions->refusals.refused(c->peer, "phone connection from " + peer +
                                              " closed to make room: it had sent nothing while the sign-in slots were full");
    asio::post(c->strand, [c] {
      c->closed = true;
      if (c->shut) c->shut();
    });
  };
  const auto ticket = shared->guard.enter(conn->peer, std::move(make_room));
  if (!ticket) {
    shared->refusals.refused(conn->peer, "phone connection from " + peer + " refused: too many connections are signing in");
    co_await refuse(stream, req, http::status::too_many_requests, "too many connections");
    co_return;
  }
  struct Pending {
    Guard& guard;
    Guard::Ticket ticket;
    bool held = true;
    void leave() {
      if (std::exchange(held, false)) guard.leave(ticket);
    }
    ~Pending() { leave(); }
  } pending{shared->guard, *ticket};

  auto s = std::make_shared<Session>(std::move(stream), shared, conn);
  conn->shut = [weak = std::weak_ptr<Session>(s)] {
    if (auto live = weak.lock()) {
      live->drop();
      live->timer.cancel();  // a sign-in waiting out its time ends now
    }
  };
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.keep_alive_pings = true;  // a phone that vanished is noticed
  s->ws.set_option(timeouts);
  s->ws.read_message_max(shared->limits.sign_in_message_max);
  auto [aec] = co_await s->ws.async_accept(req, kTuple);
  if (aec) co_return;

  auto first = std::make_shared<FirstMessage>();
  s->timer.expires_after(shared->limits.sign_in_wait);
  asio::co_spawn(conn->strand, read_first(s, first, *ticket), asio::detached);
  (void)co_await s->timer.async_wait(kTuple);
  const Verdict verdict = judge(*s, *first, shared->generation ? shared->generation() : 0);
  if (!verdict.why.empty()) {
    // The reason goes to the log, never the message or the code; the phone learns only "bad".
    shared->refusals.refused(conn->peer, "phone sign-in from " + peer + " refused: " + verdict.why);
    // The lock-out runs from the moment the phone hears the refusal: counted from the guess, the
    // first lock-out would be over before the answer arrives.
    if (verdict.guess) shared->guard.failed(conn->peer, Guard::Clock::now() + shared->limits.refusal_wait);
    if (verdict.gone) {
      // Its sign-in slot is free at once; there is nobody to make wait.
      s->drop();
      co_return;
    }
    if (!conn->closed) {
      s->timer.expires_after(shared->limits.refusal_wait);
      (void)co_await s->timer.async_wait(kTuple);
    }
    if (!conn->closed) (void)co_await s->send(R"({"auth":"bad"})");
    s->drop();
    co_return;
  }
  if (conn->signed_in && !conn->signed_in()) {
    shared->refusals.refused(conn->peer, "phone sign-in from " + peer + " refused: every phone slot is taken");
    if (!conn->closed) (void)co_await s->send(R"({"auth":"bad"})");
    s->drop();
    co_return;
  }
  shared->guard.succeeded(conn->peer);
  pending.leave();
  // Counted and subscribed before the phone hears "ok", so nothing published after it is missed.
  shared->clients.fetch_add(1);
  s->key = "remote:" + std::to_string(shared->next_id.fetch_add(1));
  if (shared->sessions_changed) shared->sessions_changed(+1);
  s->ws.read_message_max(shared->limits.message_max);
  s->wake->poke = [weak = std::weak_ptr<Session>(s), strand = conn->strand] {
    asio::post(strand, [weak] {
      if (auto live = weak.lock()) live->timer.cancel();
    });
  };
  s->wake->client = s->key;
  s->cursor = shared->ring.subscribe(s->wake);
  const bool welcomed = co_await s->send(R"({"auth":"ok"})");
  if (welcomed && !conn->closed) {
    TW_LOG_INFO(kTarget, "phone {} signed in as {}", peer, s->key);
    asio::co_spawn(conn->strand, write_loop(s), asio::detached);
    s->flight->request_ended = [weak = std::weak_ptr<Session>(s), strand = conn->strand] {
      asio::post(strand, [weak] {
        if (auto live = weak.lock()) live->flight_timer.cancel();
      });
    };
    s->flight->overflow = [weak = std::weak_ptr<Session>(s), strand = conn->strand] {
      asio::post(strand, [weak] {
        auto live = weak.lock();
        if (!live) return;
        TW_LOG_WARN(kTarget, "phone {} signed out: more than {} MiB of replies were waiting for it", live->key,
                    live->shared->limits.reply_bytes_max / (1024 * 1024));
        live->drop();
        live->timer.cancel();
        live->flight_timer.cancel();
      });
    };
    beast::flat_buffer buffer;
    for (;;) {
      // Backpressure: with as many requests running as a phone may have, its socket is not read
      // until one ends, so the phone's own sending slows down instead of the process filling up.
      while (s->flight->running.load() >= shared->limits.max_in_flight && !s->dropped && !conn->closed) {
        s->flight_timer.expires_after(std::chrono::seconds(1));
        (void)co_await s->flight_timer.async_wait(kTuple);
      }
      if (s->dropped || conn->closed) break;
      auto [ec, n] = co_await s->ws.async_read(buffer, kTuple);
      if (ec) break;
      if (s->ws.got_text()) start_request(s, beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
    }
  }

  s->ending = true;
  s->drop();
  s->timer.cancel();
  shared->ring.unsubscribe(s->wake);
  s->replies.close();
  {
    std::lock_guard lock(s->view->mutex);
    s->view->ended = true;
    if (shared->set_view) (void)shared->set_view(s->key, nullptr);
  }
  if (shared->sessions_changed) shared->sessions_changed(-1);
  shared->clients.fetch_sub(1);
  TW_LOG_INFO(kTarget, "phone {} ({}) signed out", peer, s->key);
}

}  // namespace tw::remote
