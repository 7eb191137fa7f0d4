/*
 * Exercises CurlHttpClient end to end against a FakeServer on loopback. Each test routes canned
 * replies, issues requests through a two-worker Runtime, and checks the response or error the
 * client returns as well as the requests the server recorded. The cases cover status and header
 * handling, body limits and decoding, time-outs, aborts, POST bodies, header validation, where
 * completions resume, concurrency, the reach rules for addresses, hosts and redirects, and the
 * redirect limit.
 */
#include "net/http_client.h"

#include "fakes/fake_server.h"
#include "net/runtime.h"
#include "net/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tw::net {
namespace {

using fakes::FakeServer;
using fakes::HttpReply;
using testing::eventually;

class HttpClientTest : public ::testing::Test {
 protected:
  // Every request from this fixture carries this user agent unless it names its own.
  HttpClientTest() : client_(*CurlHttpClient::create({.user_agent = "tarnwick-test/1"})) {}

  // Blocks the test thread until the request finishes on the runtime's workers.
  Result<HttpResponse> run(HttpRequest request) { return rt_.block_on(client_->request(std::move(request))); }
  Result<HttpResponse> get(const std::string& path) {
    HttpRequest request;
    request.url = server_.base_url() + path;
    return run(std::move(request));
  }

  // Members are destroyed in reverse order: the client first, which joins its curl thread, then
  // the runtime, then the server.
  FakeServer server_;
  Runtime rt_{{.workers = 2}};
  std::shared_ptr<CurlHttpClient> client_;
};

TEST_F(HttpClientTest, ReturnsStatusReasonHeadersAndBody) {
  server_.route("GET", "/api/ping", HttpReply::text("pong").header("X-Mbx-Used-Weight-1m", "42"));
  HttpRequest request;
  request.url = server_.base_url() + "/api/ping?symbol=BTCUSDT";
  request.headers.add("X-Client", "desk");
  auto response = run(request);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->reason, "OK");
  EXPECT_EQ(response->body, "pong");
  // Both spellings find the header because lookups ignore the case of the name.
  EXPECT_EQ(response->headers.get("x-mbx-used-weight-1m"), "42");
  EXPECT_EQ(response->headers.get("X-MBX-USED-WEIGHT-1M"), "42");
  EXPECT_FALSE(response->headers.contains("retry-after"));

  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // The query string reaches the server unchanged.
  EXPECT_EQ(seen[0].target, "/api/ping?symbol=BTCUSDT");
  EXPECT_EQ(seen[0].header("x-client"), "desk");
  EXPECT_EQ(seen[0].header("user-agent"), "tarnwick-test/1");
}

TEST_F(HttpClientTest, ABodyOverItsLimitFailsTheRequest) {
  server_.route("GET", "/big", HttpReply::text(std::string(5000, 'x')));
  // Gzipped, so the wire carries far fewer bytes; the limit still fails because on_body counts
  // decoded bytes.
  server_.route("GET", "/packed", HttpReply::text(std::string(5000, 'y')).gzipped());
  for (const char* path : {"/big", "/packed"}) {
    HttpRequest request;
    request.url = server_.base_url() + path;
    request.max_body_bytes = 4096;
    auto response = run(request);
    ASSERT_FALSE(response.has_value()) << path;
    EXPECT_EQ(response.error().message, "GET " + server_.base_url() + path + ": body over 4096 bytes");
    EXPECT_TRUE(is_body_limit_error(response.error()));
    // A limit equal to the body's 5000 bytes passes, since only a longer body is refused.
    request.max_body_bytes = 5000;
    auto fits = run(request);
    ASSERT_TRUE(fits.has_value()) << fits.error().message;
    EXPECT_EQ(fits->body.size(), 5000u) << "a body of exactly the limit passes";
  }
  // A declared length over the limit is refused from the headers.
  server_.route("GET", "/huge", HttpReply::text(std::string(3'000'000, 'z')));
  HttpRequest request;
  request.url = server_.base_url() + "/huge";
  request.max_body_bytes = 1'000'000;
  // 3,000,000 bytes against a limit of 1,000,000; finish gives CURLE_FILESIZE_EXCEEDED the same
  // message as on_body's refusal, so it still counts as a body limit error.
  auto huge = run(request);
  ASSERT_FALSE(huge.has_value());
  EXPECT_TRUE(is_body_limit_error(huge.error())) << huge.error().message;
}

TEST_F(HttpClientTest, RequestUserAgentOverridesTheClients) {
  server_.route("GET", "/ua", HttpReply::text("ok"));
  HttpRequest request;
  request.url = server_.base_url() + "/ua";
  // Overrides the user agent of the fixture's client config.
  request.user_agent = "marrowfin-desk/0.1";
  ASSERT_TRUE(run(request).has_value());
  EXPECT_EQ(server_.requests().at(0).header("user-agent"), "marrowfin-desk/0.1");
}

TEST_F(HttpClientTest, ErrorStatusesAreResponsesNotErrors) {
  struct Case {
    HttpReply reply;
    int status;
    std::string reason;
  };
  // Each case pairs a reply with the status and reason the client must report; the replies using
  // with_reason check that the phrase of the status line is kept over the standard one.
  const Case cases[] = {
      {HttpReply::json(R"({"code":-1003})", 429).header("Retry-After", "7"), 429, "Too Many Requests"},
      {HttpReply::status_only(418).with_reason("I'm a teapot"), 418, "I'm a teapot"},
      {HttpReply::status_only(503, "busy"), 503, "Service Unavailable"},
      {HttpReply::status_only(404).with_reason("Nothing Here"), 404, "Nothing Here"},
  };
  for (const auto& c : cases) {
    server_.route("GET", "/limited", c.reply);
    auto response = get("/limited");
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->reason, c.reason);
    EXPECT_EQ(response->body, c.reply.body);
  }
  server_.route("GET", "/limited", HttpReply::json("{}", 429).header("Retry-After", "7"));
  // Headers of the final response are read regardless of case.
  EXPECT_EQ(get("/limited")->headers.get("retry-after"), "7");
}

TEST_F(HttpClientTest, DecodesAGzipBody) {
  std::string body;
  // 2000 records of 20 bytes each give a 40,000-byte body.
  for (int i = 0; i < 2000; ++i) body += R"({"p":"1.5","q":"2"},)";
  server_.route("GET", "/trades", HttpReply::json(body).gzipped());
  auto response = get("/trades");
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->body, body);
  // Offered because the client sets an empty accept-encoding, which lets curl list gzip.
  EXPECT_NE(server_.requests().at(0).header("accept-encoding").find("gzip"), std::string::npos);
}

TEST_F(HttpClientTest, ASlowReplyHitsTheTimeOut) {
  // The reply waits 5 s against a 200 ms time-out; the bounds below show the time-out, not the
  // reply, ended the request.
  server_.route("GET", "/slow", HttpReply::text("late").with_delay(std::chrono::seconds(5)));
  HttpRequest request;
  request.url = server_.base_url() + "/slow";
  request.timeout = std::chrono::milliseconds(200);
  const auto start = std::chrono::steady_clock::now();
  auto response = run(request);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(is_timeout_error(response.error())) << response.error().message;
  EXPECT_NE(response.error().message.find(request.url), std::string::npos);
  EXPECT_GE(took, std::chrono::milliseconds(200));
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(HttpClientTest, AnAbortedRequestEndsAtOnceAndTheClientGoesOn) {
  // The silent route never answers, so with a 60 s time-out only the abort can end the request.
  server_.route("GET", "/never", HttpReply::silence());
  server_.route("GET", "/fine", HttpReply::text("fine"));
  TaskHandle task = rt_.spawn([](std::shared_ptr<CurlHttpClient> client, std::string url) -> Task<void> {
    HttpRequest request;
    request.url = std::move(url);
    request.timeout = std::chrono::seconds(60);
    auto response = co_await client->request(std::move(request));
    // Reached only if the request completed instead of being aborted.
    ADD_FAILURE() << "the aborted request completed";
  }(client_, server_.base_url() + "/never"));
  // Waits until the request is at the server, so the abort meets a transfer curl is running.
  ASSERT_TRUE(server_.wait_for_requests("/never", 1, std::chrono::seconds(5)));
  EXPECT_EQ(client_->in_flight(), 1u);
  const auto start = std::chrono::steady_clock::now();
  // The abort reaches the request's cancellation slot, which queues a cancel; give_up then removes
  // the transfer and lowers in_flight before join returns.
  task.abort();
  EXPECT_EQ(rt_.block_on(task.join()).error().message, "task aborted");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(client_->in_flight(), 0u);
  // The client keeps serving requests after the abort.
  auto after = get("/fine");
  ASSERT_TRUE(after.has_value()) << after.error().message;
  EXPECT_EQ(after->body, "fine");
}

TEST_F(HttpClientTest, PostCarriesItsBodyAndHeaders) {
  server_.route("POST", "/api/v1/bullet-public", HttpReply::json(R"({"code":"200000"})"));
  auto response = rt_.block_on(client_->post(server_.base_url() + "/api/v1/bullet-public", R"({"a":1})",
                                             HttpHeaders{{"Content-Type", "application/json"}}));
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 200);
  // The same without a body.
  ASSERT_TRUE(rt_.block_on(client_->post(server_.base_url() + "/api/v1/bullet-public", "")).has_value());

  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  // Empty because the client's "Expect:" header keeps curl from sending Expect: 100-continue.
  EXPECT_EQ(seen[0].header("expect"), "");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "");
  // An empty POST body still goes out with Content-Length: 0.
  EXPECT_EQ(seen[1].header("content-length"), "0");
}

TEST_F(HttpClientTest, TransportFailuresAreErrorsNamingTheAddress) {
  std::string closed_url;
  {
    // Destroyed at the end of this block, so closed_url points at a server that no longer runs.
    FakeServer gone;
    closed_url = gone.base_url() + "/x";
  }
  server_.route("GET", "/drop", HttpReply::drop());
  for (const std::string& url : {closed_url, server_.base_url() + "/drop"}) {
    HttpRequest request;
    request.url = url;
    auto response = run(request);
    ASSERT_FALSE(response.has_value()) << url;
    EXPECT_NE(response.error().message.find("GET " + url + ": "), std::string::npos) << response.error().message;
    // Neither failure is reported as a time-out.
    EXPECT_FALSE(is_timeout_error(response.error()));
  }
}

TEST_F(HttpClientTest, RefusesHeadersThatWouldSplitTheRequest) {
  server_.route("GET", "/h", HttpReply::text("ok"));
  HttpRequest request;
  request.url = server_.base_url() + "/h";
  request.headers.add("X-Evil", "a\r\nX-Injected: 1");
  auto response = run(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_NE(response.error().message.find("invalid header"), std::string::npos);
  // The header is refused in start before curl gets a handle, so nothing reaches the server.
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(HttpClientTest, CompletionResumesOnTheCallersWorker) {
  server_.route("GET", "/w", HttpReply::text("ok"));
  bool on_worker = rt_.block_on([](std::shared_ptr<CurlHttpClient> client, std::string url) -> Task<bool> {
    auto response = co_await client->get(std::move(url));
    // Checked after the await: complete posts the result to the task's executor, so the task
    // resumes on a worker, not on the curl thread.
    co_return response.has_value() && Runtime::in_worker_thread();
  }(client_, server_.base_url() + "/w"));
  EXPECT_TRUE(on_worker);
}

TEST_F(HttpClientTest, ManyConcurrentRequestsAllComplete) {
  // Each reply echoes its query parameter i, so each task can check it got its own response.
  server_.route("GET", "/n", [](const fakes::RecordedRequest& r) { return HttpReply::text(r.query_param("i")); });
  auto ok = rt_.block_on([](Runtime& rt, std::shared_ptr<CurlHttpClient> client, std::string base) -> Task<int> {
    std::vector<TaskHandle> tasks;
    // Shared and atomic because the tasks run on two workers.
    auto good = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 20; ++i) {
      tasks.push_back(rt.spawn([](std::shared_ptr<CurlHttpClient> c, std::string url, std::string want,
                                  std::shared_ptr<std::atomic<int>> g) -> Task<void> {
        auto response = co_await c->get(std::move(url));
        if (response && response->body == want) ++*g;
      }(client, base + "/n?i=" + std::to_string(i), std::to_string(i), good)));
    }
    // Every task is joined before the count is read.
    for (auto& task : tasks) co_await task.join();
    co_return good->load();
  }(rt_, client_, server_.base_url()));
  EXPECT_EQ(ok, 20);
}

// A guarded request reaches only public peers: loopback here stands for every private address, and the
// check is on the address connected to, so names and redirect hops are covered.
TEST_F(HttpClientTest, AGuardedRequestConnectsOnlyWhereItsReachAllows) {
  server_.route("GET", "/page", HttpReply::text("hello"));
  const std::string port = std::to_string(server_.port());
  struct Case {
    std::string url;
    Reach reach;
    std::string refused;  // empty: the page answers
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + port + "/page", Reach::public_only, "127.0.0.1"},
      {"http://localhost:" + port + "/page", Reach::public_only, "localhost"},
      {"http://[::1]:" + port + "/page", Reach::public_only, "::1"},
      {"http://10.0.0.1:" + port + "/page", Reach::public_or_loopback, "10.0.0.1"},
      {"http://169.254.169.254/latest/meta-data/", Reach::public_or_loopback, "169.254.169.254"},
      {"http://100.64.0.1/", Reach::public_or_loopback, "100.64.0.1"},
      {"http://127.0.0.1:" + port + "/page", Reach::public_or_loopback, ""},
      {"http://127.0.0.1:" + port + "/page", Reach::any, ""},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = c.url;
    request.reach = c.reach;
    request.timeout = std::chrono::seconds(20);
    auto response = run(request);
    if (c.refused.empty()) {
      ASSERT_TRUE(response.has_value()) << c.url << ": " << response.error().message;
      EXPECT_EQ(response->body, "hello");
      continue;
    }
    ASSERT_FALSE(response.has_value()) << c.url;
    EXPECT_NE(response.error().message.find("address not allowed"), std::string::npos) << response.error().message;
    // "localhost" may resolve to either loopback address; both are refused.
    if (c.refused != "localhost") {
      EXPECT_NE(response.error().message.find("(" + c.refused + ")"), std::string::npos) << response.error().message;
    }
  }
}

TEST_F(HttpClientTest, ARedirectToAPrivateAddressIsRefusedAtThatHop) {
  for (const char* target : {"http://10.0.0.1/x", "http://169.254.169.254/latest/meta-data/", "http://[fe80::1]/"}) {
    // The first hop to the loopback server is allowed; open_socket refuses the redirect's private
    // address.
    server_.route("GET", "/moved", HttpReply::status_only(302).header("Location", target));
    HttpRequest request;
    request.url = server_.base_url() + "/moved";
    request.reach = Reach::public_or_loopback;
    auto response = run(request);
    ASSERT_FALSE(response.has_value()) << target;
    EXPECT_NE(response.error().message.find("address not allowed"), std::string::npos) << response.error().message;
  }
}

// A loopback-only request names its peers by address: any other host is refused before it could be
// looked up, on the first hop and on every redirect. "*.localhost" stands for every such name here,
// since curl answers it itself: were the rule missing, the request would reach the server.
TEST_F(HttpClientTest, ALoopbackOnlyRequestRefusesNamesBeforeAnyLookup) {
  const std::string port = std::to_string(server_.port());
  server_.route("GET", "/page", HttpReply::text("hello"));
  server_.route("GET", "/to-name", HttpReply::status_only(302).header("Location", "http://docs.localhost:" + port + "/page"));
  server_.route("GET", "/to-address", HttpReply::status_only(302).header("Location", "http://127.0.0.1:" + port + "/page"));
  struct Case {
    std::string url;
    std::string refused;  // empty: the page answers
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + port + "/page", ""},
      {"http://localhost:" + port + "/page", ""},
      {"http://127.0.0.1:" + port + "/to-address", ""},
      {"http://docs.localhost:" + port + "/page", "host not allowed (docs.localhost)"},
      {"http://127.0.0.1:" + port + "/to-name", "host not allowed (docs.localhost)"},
      {"http://10.0.0.1:" + port + "/page", "address not allowed (10.0.0.1)"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = c.url;
    request.reach = Reach::loopback_only;
    request.timeout = std::chrono::seconds(20);
    auto response = run(request);
    if (c.refused.empty()) {
      ASSERT_TRUE(response.has_value()) << c.url << ": " << response.error().message;
      EXPECT_EQ(response->body, "hello");
      continue;
    }
    ASSERT_FALSE(response.has_value()) << c.url;
    EXPECT_NE(response.error().message.find(c.refused), std::string::npos) << response.error().message;
  }
  // The three passing cases each reach /page once: directly, through localhost and through the
  // /to-address redirect.
  EXPECT_EQ(server_.request_count("/page"), 3u) << "neither refused name reached the server";
}

TEST_F(HttpClientTest, RedirectsStopAtTheRequestsLimit) {
  // Routes /r0 to /r6 each redirect to the next number, and /r7 answers.
  for (int i = 0; i < 7; ++i)
    server_.route("GET", "/r" + std::to_string(i), HttpReply::status_only(302).header("Location", "/r" + std::to_string(i + 1)));
  server_.route("GET", "/r7", HttpReply::text("end"));
  HttpRequest request;
  request.url = server_.base_url() + "/r1";
  request.max_redirects = 6;
  auto six = run(request);  // /r1 .. /r7 is six hops
  ASSERT_TRUE(six.has_value()) << six.error().message;
  EXPECT_EQ(six->url, server_.base_url() + "/r7");
  request.url = server_.base_url() + "/r0";
  // From /r0 the chain takes seven redirects, one over max_redirects of 6.
  EXPECT_FALSE(run(request).has_value()) << "seven hops are one too many";
}

}  // namespace
}  // namespace tw::net
