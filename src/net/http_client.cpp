/*
 * Runs every HTTP request on one background thread that owns a libcurl multi handle. A calling
 * task's request becomes a shared Transfer, queued with cancellations in a command deque guarded
 * by a mutex. The curl thread drains that queue, configures and adds easy handles, drives curl,
 * and maps each finished easy handle back to its Transfer through CURLOPT_PRIVATE. Curl callbacks
 * fill the Transfer's response and record refused hosts, refused addresses or an over-long body,
 * which finish turns into error messages. Each outcome is posted to the task's own executor, and
 * the destructor makes the thread close the remaining transfers before it is joined.
 */
#include "net/http_client.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/thread_name.h"

namespace asio = boost::asio;
using boost::system::error_code;

namespace tw::net {

namespace {

// Strips leading spaces and tabs, and trailing spaces, tabs, CR and LF, so a raw header line
// "Name: v\r\n" becomes "Name: v".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// A header that could smuggle a second header line (or a second request) is refused.
bool safe_header_text(std::string_view s) {
  // NUL is refused too, since header lines reach curl as C strings and would be cut short there.
  return s.find_first_of("\r\n") == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

// One request's whole state while curl runs it. Curl callbacks get a raw pointer to it, so the
// shared_ptr held in Impl::active or in a queued command must outlive the easy handle.
struct Transfer {
  // Key in Impl::active and target of cancel commands; ids start at 1, so a cancel id of 0 never
  // names a transfer.
  uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  HttpRequest request;
  HttpResponse response;
  // Filled by curl through CURLOPT_ERRORBUFFER; finish uses it over curl's generic text when its
  // first byte is set.
  char error_text[CURL_ERROR_SIZE] = {};
  std::move_only_function<void(error_code, Result<HttpResponse>)> handler;
  asio::any_io_executor executor;  // tracked: keeps the awaiting task's io_context busy
  asio::cancellation_slot slot;
  // Set by on_body, so finish can tell a body over the limit from other write errors.
  bool body_too_long = false;
  std::string refused_address;  // the first peer the request's reach refused
  std::string refused_host;     // the first host the request's reach would not look up

  ~Transfer() { release_curl(); }
  // Can run more than once, because the pointers are nulled; the easy handle is cleaned up before
  // the header list it refers to is freed.
  void release_curl() {
    if (easy) curl_easy_cleanup(easy);
    easy = nullptr;
    if (header_list) curl_slist_free_all(header_list);
    header_list = nullptr;
  }
  std::string what() const { return request.method + " " + request.url; }
};

// Curl's write callback, receiving body bytes already decoded. Example: limit 4096, 4000 bytes
// held, a chunk of 200 gives 4200 > 4096, so the flag is set; a body of exactly the limit passes
// because the test is strictly greater.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t limit = transfer->request.max_body_bytes;
  if (limit > 0 && transfer->response.body.size() + size * count > limit) {
    transfer->body_too_long = true;
    return 0;  // curl ends the transfer with a write error
  }
  transfer->response.body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // Curl passes one header line per call, including each status line and the blank line that ends
  // a header block.
  std::string_view line = trim(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim 1xx): its headers replace the earlier ones.
    transfer->response.headers.clear();
    transfer->response.reason.clear();
    // For "HTTP/1.1 404 Not Found" the code follows the first space and the reason the second,
    // giving "Not Found"; "HTTP/2 200" has no second space, so the reason stays empty for finish
    // to fill.
    size_t code_start = line.find(' ');
    if (code_start != std::string_view::npos) {
      size_t reason_start = line.find(' ', code_start + 1);
      if (reason_start != std::string_view::npos) transfer->response.reason = trim(line.substr(reason_start + 1));
    }
  } else if (!line.empty()) {
    // Lines without a colon are dropped; name and value are trimmed of surrounding blanks.
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      transfer->response.headers.add(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
    }
  }
  // Returning the full length tells curl the line was taken; a different count would abort the
  // transfer.
  return size * count;
}

// Opens curl's sockets, and refuses the peers a guarded request may not reach.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  // Curl may try several addresses for one name; each refused one gets CURL_SOCKET_BAD, and only
  // the first is kept for the message.
  auto* transfer = static_cast<Transfer*>(user);
  if (!address_allowed(&address->addr, transfer->request.reach)) {
    if (transfer->refused_address.empty()) transfer->refused_address = address_text(&address->addr);
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the socket out of processes started through exec.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The host of an address as curl reads it ("[::1]" for IPv6); empty when curl cannot read one.
std::string host_of(const char* url) {
  // Stays empty whenever parsing or reading the host fails; curl_free also accepts the null left
  // by a failed get.
  std::string host;
  CURLU* parts = curl_url();
  if (!parts) return host;
  char* got = nullptr;
  if (curl_url_set(parts, CURLUPART_URL, url, 0) == CURLUE_OK && curl_url_get(parts, CURLUPART_HOST, &got, 0) == CURLUE_OK)
    host = got;
  curl_free(got);
  curl_url_cleanup(parts);
  return host;
}

// Called by curl before it resolves the host of a hop (the first or a redirect's), which is then
// the transfer's effective address; a non-zero answer ends the transfer before any lookup.
int before_resolve(void*, void*, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  char* url = nullptr;
  curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &url);
  const std::string host = url ? host_of(url) : std::string();
  if (host_allowed(host, transfer->request.reach)) return 0;
  // "?" keeps refused_host non-empty when no host could be read, so finish still reports a refused
  // host instead of curl's generic resolver error.
  if (transfer->refused_host.empty()) transfer->refused_host = host.empty() ? "?" : host;
  return 1;
}

// curl_global_init must precede other curl calls and is not thread-safe, so std::call_once runs it
// exactly once even when clients are created from several threads.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Shared by the client and the coroutine frames of pending requests, and held weakly by
// cancellation handlers; the curl thread uses it through a raw pointer, valid because the client's
// destructor joins that thread.
struct CurlHttpClient::Impl {
  CurlHttpClientConfig config;
  CURLM* multi = nullptr;
  std::thread thread;
  std::atomic<uint64_t> next_id{1};
  // Raised by run before a transfer is queued and lowered by complete, so it counts a request from
  // queueing until its outcome is posted, whichever path ends it.
  std::atomic<size_t> in_flight{0};

  std::mutex mutex;  // guards the command queue and `stopping`
  struct Command {
    std::shared_ptr<Transfer> add;  // set: start this transfer
    // A cancel command has a null add and the transfer's id here.
    uint64_t cancel = 0;            // else: give this transfer up
  };
  std::deque<Command> commands;
  // Once set, push fails new transfers at once and drops cancels.
  bool stopping = false;

  // Curl thread only.
  std::unordered_map<uint64_t, std::shared_ptr<Transfer>> active;

  ~Impl() {
    if (multi) curl_multi_cleanup(multi);
  }

  // Callable from any thread; the wakeup makes curl_multi_poll return so the command is seen
  // without waiting out its 1000 ms.
  void push(Command command) {
    {
      std::lock_guard lock(mutex);
      if (stopping) {
        if (command.add) complete(command.add, {}, fail(command.add->what() + ": http client closed"));
        return;
      }
      commands.push_back(std::move(command));
    }
    curl_multi_wakeup(multi);
  }

  // Hands the outcome to the awaiting task on its own executor.
  void complete(std::shared_ptr<Transfer> transfer, error_code ec, Result<HttpResponse> result) {
    // Runs on the curl thread, or on push's caller when closed; any easy handle is already out of
    // the multi handle here, removed by finish or give_up or never added.
    transfer->release_curl();
    in_flight.fetch_sub(1);
    auto executor = transfer->executor;
    // Posting keeps the awaiting task from resuming on the curl thread; the tracked executor keeps
    // its io_context from running out of work meanwhile.
    asio::post(executor, [transfer = std::move(transfer), ec, result = std::move(result)]() mutable {
      // Cleared on the task's executor before it resumes, so a later cancellation of the task
      // cannot reach this finished request.
      transfer->slot.clear();
      auto handler = std::move(transfer->handler);
      transfer.reset();
      handler(ec, std::move(result));
    });
  }

  // Curl thread only. A failure before curl_multi_add_handle completes the transfer with an error
  // and leaves it out of active, so a later cancel finds nothing.
  void start(std::shared_ptr<Transfer> transfer) {
    const HttpRequest& req = transfer->request;
    for (const auto& field : req.headers) {
      if (!safe_header_text(field.name) || !safe_header_text(field.value) || field.name.empty()) {
        complete(transfer, {}, fail(transfer->what() + ": invalid header " + std::string(trim(field.name))));
        return;
      }
    }
    if (!safe_header_text(req.user_agent) || !safe_header_text(req.method)) {
      complete(transfer, {}, fail(transfer->what() + ": invalid request line"));
      return;
    }
    // A refused first host fails here, before an easy handle exists, with the message finish gives
    // for a host refused in before_resolve.
    if (req.reach == Reach::loopback_only) {
      if (const std::string host = host_of(req.url.c_str()); !host_allowed(host, req.reach)) {
        complete(transfer, {}, fail(fmt::format("{}: host not allowed ({}): only IP addresses and localhost are taken", transfer->what(), host)));
        return;
      }
    }
    CURL* easy = curl_easy_init();
    if (!easy) {
      complete(transfer, {}, fail(transfer->what() + ": could not start a curl transfer"));
      return;
    }
    transfer->easy = easy;
    // Handed to every callback; active keeps the Transfer alive while curl holds this pointer.
    Transfer* raw = transfer.get();
    curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, raw);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, raw->error_text);
    // Curl must not raise signals on a thread of a multi-threaded process.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // An empty string makes curl offer every encoding it supports and decode the body before
    // on_body sees it, so max_body_bytes counts decoded bytes.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    // No redirects allowed: the 3xx answer itself comes back, for the caller to refuse.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, req.max_redirects > 0 ? 1L : 0L);
    // Curl reads a negative count as unlimited, so std::max turns one into 0. With 6, six
    // redirects are followed and a seventh fails the transfer.
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, std::max(0L, req.max_redirects));
    // A declared length over the limit fails before any of the body is read.
    if (req.max_body_bytes > 0) curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_body_bytes));
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, raw);
    if (req.reach != Reach::any) {
      // An empty proxy string makes curl ignore the proxy variables of the environment, so
      // open_socket sees the real peer.
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
      // A kept-alive connection was checked for the request that opened it, not for this one.
      curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    if (req.reach == Reach::loopback_only) {
      // A redirect's host is checked here, before curl looks it up.
      curl_easy_setopt(easy, CURLOPT_RESOLVER_START_FUNCTION, before_resolve);
      curl_easy_setopt(easy, CURLOPT_RESOLVER_START_DATA, raw);
    }
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A zero or negative time-out becomes 0, which curl reads as no time-out.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count() > 0 ? req.timeout.count() : 0));
    // Curl copies string options, so this reference only needs to last through the setopt call.
    const std::string& agent = req.user_agent.empty() ? config.user_agent : req.user_agent;
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, raw);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, raw);

    if (req.method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      // Curl does not copy POSTFIELDS; the body lives in transfer->request until release_curl. An
      // empty POST body still sets a size of 0, giving Content-Length: 0.
      if (req.method == "POST" || !req.body.empty()) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      }
      // E.g. "PUT" with a body sends the POST fields under the verb PUT; "DELETE" without one sets
      // only the verb.
      if (req.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }

    curl_slist* list = nullptr;
    for (const auto& field : req.headers) {
      // "Name:" alone would tell curl to drop the header; "Name;" sends it with an empty value.
      std::string line = field.value.empty() ? field.name + ";" : field.name + ": " + field.value;
      list = curl_slist_append(list, line.c_str());
    }
    // No "Expect: 100-continue" round trip before bodies.
    list = curl_slist_append(list, "Expect:");
    // Kept on the transfer so release_curl frees it after the easy handle that refers to it.
    transfer->header_list = list;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

    CURLMcode added = curl_multi_add_handle(multi, easy);
    if (added != CURLM_OK) {
      complete(transfer, {}, fail(transfer->what() + ": " + curl_multi_strerror(added)));
      return;
    }
    // From here the transfer stays in active until finish, give_up or the stop path takes it out.
    active.emplace(transfer->id, std::move(transfer));
  }

  // Curl thread only; removing a running handle closes its connection, and the task gets
  // operation_aborted with an empty result.
  void give_up(uint64_t id) {
    auto it = active.find(id);
    if (it == active.end()) return;  // finished already
    auto transfer = std::move(it->second);
    active.erase(it);
    curl_multi_remove_handle(multi, transfer->easy);
    complete(std::move(transfer), asio::error::operation_aborted, Result<HttpResponse>{});
  }

  // Looks the transfer up by id in active, so a handle whose transfer has already left active is
  // ignored.
  void finish(CURL* easy, CURLcode code) {
    Transfer* raw = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
    auto it = raw ? active.find(raw->id) : active.end();
    if (it == active.end()) return;
    auto transfer = std::move(it->second);
    active.erase(it);
    curl_multi_remove_handle(multi, easy);

    // Any status, 4xx and 5xx included, is a successful response here.
    if (code == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      char* effective = nullptr;
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
      HttpResponse response = std::move(transfer->response);
      response.status = static_cast<int>(status);
      // Fills the reason when the status line gave none, as in HTTP/2, e.g. 429 becomes "Too Many
      // Requests".
      if (response.reason.empty()) response.reason = std::string(standard_reason(response.status));
      response.url = effective ? effective : transfer->request.url;
      complete(std::move(transfer), {}, std::move(response));
      return;
    }
    std::string text;
    // Refusals come first, since a refused host or socket surfaces as curl's own resolve or
    // connect error; the body limit covers both on_body's write error and CURLE_FILESIZE_EXCEEDED
    // from a declared length; then the time-out; else curl's text.
    if (!transfer->refused_host.empty()) {
      text = fmt::format("{}: host not allowed ({}): only IP addresses and localhost are taken", transfer->what(), transfer->refused_host);
    } else if (!transfer->refused_address.empty()) {
      text = fmt::format("{}: address not allowed ({})", transfer->what(), transfer->refused_address);
    } else if (transfer->body_too_long || code == CURLE_FILESIZE_EXCEEDED) {
      text = fmt::format("{}: body over {} bytes", transfer->what(), transfer->request.max_body_bytes);
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      text = fmt::format("{}: timed out after {} ms", transfer->what(), transfer->request.timeout.count());
    } else {
      text = fmt::format("{}: {}", transfer->what(),
                         transfer->error_text[0] ? transfer->error_text : curl_easy_strerror(code));
    }
    complete(std::move(transfer), {}, fail(std::move(text)));
  }

  // Each pass takes the whole queue under the lock, applies it without the lock, drives curl and
  // drains finished messages, then sleeps in curl_multi_poll. Commands taken in the same batch as
  // the stop flag are applied before the remaining transfers are closed.
  void run() {
    for (;;) {
      std::deque<Command> batch;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        batch.swap(commands);
        stop = stopping;
      }
      for (auto& command : batch) {
        if (command.add) {
          start(std::move(command.add));
        } else {
          give_up(command.cancel);
        }
      }
      if (stop) {
        // complete only posts, so no task's handler runs on this thread.
        for (auto& [id, transfer] : active) {
          curl_multi_remove_handle(multi, transfer->easy);
          complete(transfer, {}, fail(transfer->what() + ": http client closed"));
        }
        active.clear();
        return;
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
      }
      // Returns early on socket activity, on curl's own timers and on curl_multi_wakeup.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

// Global init, multi handle, then the thread; on a failure the Impl and any multi handle it holds
// are destroyed and an error is returned.
Result<std::shared_ptr<CurlHttpClient>> CurlHttpClient::create(CurlHttpClientConfig config) {
  global_init_once();
  auto impl = std::make_shared<Impl>();
  impl->config = std::move(config);
  impl->multi = curl_multi_init();
  if (!impl->multi) return fail("http client: curl_multi_init failed");
  try {
    impl->thread = std::thread([raw = impl.get()] {
      base::name_this_thread("tw-http");
      raw->run();
    });
  } catch (const std::exception& e) {
    return fail(std::string("http client: ") + e.what());
  }
  return std::shared_ptr<CurlHttpClient>(new CurlHttpClient(std::move(impl)));
}

CurlHttpClient::CurlHttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Setting stopping under the mutex means a racing push is either queued before it, and closed by
// run, or fails at once; join returns after run has completed every active transfer.
CurlHttpClient::~CurlHttpClient() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi);
  impl_->thread.join();
}

size_t CurlHttpClient::in_flight() const { return impl_->in_flight.load(); }

asio::awaitable<Result<HttpResponse>> CurlHttpClient::request(HttpRequest request) {
  return run(impl_, std::move(request));
}

// Static and taking impl by value, so the coroutine frame holds its own shared_ptr to Impl for the
// whole wait.
asio::awaitable<Result<HttpResponse>> CurlHttpClient::run(std::shared_ptr<Impl> impl, HttpRequest request) {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code, Result<HttpResponse>)>(
      [&](auto handler) {
        auto transfer = std::make_shared<Transfer>();
        transfer->id = impl->next_id.fetch_add(1);
        transfer->request = std::move(request);
        transfer->executor =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        transfer->slot = asio::get_associated_cancellation_slot(handler);
        transfer->handler = [handler = std::move(handler)](error_code ec, Result<HttpResponse> result) mutable {
          std::move(handler)(ec, std::move(result));
        };
        // Installed before curl sees the transfer, so its completion cannot race with this.
        if (transfer->slot.is_connected()) {
          // The weak pointer keeps the handler from holding Impl alive; once Impl is gone a cancel
          // does nothing. The cancel goes to the curl thread as a command instead of touching curl
          // here.
          transfer->slot.assign([weak = std::weak_ptr<Impl>(impl), id = transfer->id](asio::cancellation_type type) {
            if (type == asio::cancellation_type::none) return;
            if (auto live = weak.lock()) live->push({nullptr, id});
          });
        }
        // Raised before queueing, so complete's decrement always follows it, whether on push's
        // closed path or on the curl thread.
        impl->in_flight.fetch_add(1);
        impl->push({std::move(transfer), 0});
      },
      asio::use_awaitable);
}

}  // namespace tw::net
