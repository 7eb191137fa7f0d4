/*
 * Runs fetch through the real curl client against a fake server on loopback, covering
 * classification, error texts, the size cap and redirects, plus how the reach setting is chosen
 * from the endpoints document. Each case blocks on a one-worker runtime until the coroutine
 * finishes.
 */
#include "feeds/unlock_docs/fetch.h"

#include "base/endpoints.h"
#include "fakes/fake_server.h"
#include "net/http_client.h"
#include "net/runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::feeds::unlock_docs {
namespace {

using fakes::HttpReply;

// The reader's client over curl against a fake site on loopback, with the loopback exemption.
class FetchTest : public ::testing::Test {
 protected:
  // loopback_only is what lets this client reach the fake server at all.
  FetchTest() : client_(*net::CurlHttpClient::create(), net::Reach::loopback_only) {}
  std::expected<Fetched, std::string> get(const std::string& path) { return rt_.block_on(fetch(client_, server_.base_url() + path)); }

  fakes::FakeServer server_;
  net::Runtime rt_{{.workers = 1}};
  http::C client_;
};

TEST_F(FetchTest, TellsPagesFromPdfsAndNamesEveryRefusal) {
  // "/paper" is octet-stream but starts with "%PDF", so it is a PDF. "/typed.pdf" has a mixed-case
  // type, which is lowered before matching. "/logo" shows the lowered type in its error. "/bare"
  // has no type and is read as text.
  server_.route("GET", "/paper", HttpReply::status_only(200, "%PDF-1.7 bytes").header("Content-Type", "application/octet-stream"));
  server_.route("GET", "/typed.pdf", HttpReply::status_only(200, "not really").header("Content-Type", "Application/PDF"));
  server_.route("GET", "/logo", HttpReply::status_only(200, "\x89PNG").header("Content-Type", "image/PNG"));
  server_.route("GET", "/bare", HttpReply::status_only(200, "<p>hello</p>"));
  server_.route("GET", "/latin", HttpReply::status_only(200, "caf\xe9").header("Content-Type", "text/html; charset=iso-8859-1"));
  server_.route("GET", "/plain", HttpReply::text("just text"));
  server_.route("GET", "/private", HttpReply::status_only(403));
  server_.route("GET", "/odd", HttpReply::status_only(599));
  struct Case {
    std::string path;
    std::string error;  // empty: fetched
    Body::Kind kind = Body::Kind::text;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"/paper", "", Body::Kind::pdf, "%PDF-1.7 bytes"},
      {"/typed.pdf", "", Body::Kind::pdf, "not really"},
      {"/logo", "not a page (image/png)"},
      {"/bare", "", Body::Kind::text, "<p>hello</p>"},
      {"/latin", "", Body::Kind::text, "caf\xEF\xBF\xBD"},
      {"/plain", "", Body::Kind::text, "just text"},
      {"/private", "HTTP 403 Forbidden"},
      {"/odd", "HTTP 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    auto got = get(c.path);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value()) << c.path;
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error();
    EXPECT_EQ(got->url, server_.base_url() + c.path);
    EXPECT_EQ(got->body.kind, c.kind) << c.path;
    EXPECT_EQ(got->body.bytes, c.bytes) << c.path;
  }
  // The first request carries the reader's Accept header and the client's user agent.
  EXPECT_EQ(server_.requests().at(0).header("accept"), "text/html,application/pdf;q=0.9,*/*;q=0.5");
  EXPECT_EQ(server_.requests().at(0).header("user-agent"), http::kUserAgent);
}

// A body of exactly the limit is accepted. A 30,000,000-byte body fails on its length, and a
// gzipped body that decodes to one byte over the limit fails too.
TEST_F(FetchTest, TwentyFiveMebibytesAtMostDeclaredOrDecoded) {
  server_.route("GET", "/exact", HttpReply::status_only(200, std::string(kMaxFetchBytes, 'a')).header("Content-Type", "text/html"));
  server_.route("GET", "/declared", HttpReply::status_only(200, std::string(30'000'000, 'b')).header("Content-Type", "text/html"));
  server_.route("GET", "/bomb", HttpReply::status_only(200, std::string(kMaxFetchBytes + 1, 'c')).header("Content-Type", "text/html").gzipped());
  auto exact = get("/exact");
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(exact->body.bytes.size(), kMaxFetchBytes);
  for (const char* path : {"/declared", "/bomb"}) {
    auto got = get(path);
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(got.error(), "too big") << path;
  }
}

// The chain runs r0 to r7. From r1 it takes six redirects and succeeds with the final address,
// while from r0 the seventh redirect makes the fetch fail.
TEST_F(FetchTest, RedirectsAreFollowedSixTimesAtMostAndTheFinalAddressKept) {
  for (int i = 0; i < 7; ++i)
    server_.route("GET", "/r" + std::to_string(i), HttpReply::status_only(301).header("Location", "/r" + std::to_string(i + 1)));
  server_.route("GET", "/r7", HttpReply::status_only(200, "<p>end</p>").header("Content-Type", "text/html"));
  auto six = get("/r1");
  ASSERT_TRUE(six.has_value()) << six.error();
  EXPECT_EQ(six->url, server_.base_url() + "/r7");
  EXPECT_FALSE(get("/r0").has_value());
}

// A public_only client is refused the loopback server. The reach defaults to public, only an
// "unlock_docs.reach" entry changes it, and a wildcard address entry does not.
TEST(ReaderClient, LoopbackOnlyWhenTheEndpointsDocumentNamesIt) {
  http::C guarded(*net::CurlHttpClient::create(), net::Reach::public_only);
  fakes::FakeServer server;
  server.route("GET", "/", HttpReply::text("hi"));
  net::Runtime rt{{.workers = 1}};
  auto got = rt.block_on(fetch(guarded, server.base_url() + "/"));
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().find("address not allowed"), std::string::npos) << got.error();
  EXPECT_EQ(http::reach_from_endpoints(), net::Reach::public_only) << "the default";
  const std::vector<std::pair<std::string, net::Reach>> documents = {
      {R"({"unlock_docs.reach":"loopback"})", net::Reach::loopback_only},
      {R"({"unlock_docs.reach":"public"})", net::Reach::public_only},
      {R"({"*":"127.0.0.1:1"})", net::Reach::public_only},
  };
  for (const auto& [document, reach] : documents) {
    ASSERT_TRUE(base::set_endpoints(document));
    EXPECT_EQ(http::reach_from_endpoints(), reach) << document;
  }
  // Resets the endpoints document so that later tests see the default reach.
  ASSERT_TRUE(base::set_endpoints(""));
}

}  // namespace
}  // namespace tw::feeds::unlock_docs
