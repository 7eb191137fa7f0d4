/*
 * Exercises Updater end to end: a FakeServer serves the update manifest and an archive that
 * honours byte ranges, and a DevSigner signs it. Each test then checks the replaced executable,
 * its mode, the restart hook, progress events, log records and error texts. The fixture gives
 * every test its own temporary folder holding the old executable, and make() builds an Updater
 * whose hooks record events and count restarts. check() must come before install(), because it
 * leaves a pending update, and an install uses that update up whether it succeeds or fails.
 */
#include "update/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/gzip.h"
#include "base/log.h"
#include "fakes/fake_server.h"
#include "json/json.h"
#include "net/http_client.h"
#include "update/dev_signer.h"

using nlohmann::json;
using namespace tw::update;
using tw::fakes::FakeServer;
using tw::fakes::HttpReply;
using tw::update::testing::DevSigner;

namespace {

// Every record of the update target, as "LEVEL text".
class LogCapture final : public tw::log::Backend {
 public:
  // Installs itself as the log backend on first use and stays installed for the whole process, so
  // every test reads the same capture and must take() to drop records left by earlier tests.
  static LogCapture& get() {
    static LogCapture* capture = [] {
      auto* c = new LogCapture;
      tw::log::set_backend(c);
      return c;
    }();
    return *capture;
  }
  // Accepts every level and target, so the only filtering is the target check in write.
  bool enabled(tw::log::Level, std::string_view) const override { return true; }
  void write(tw::log::Level level, std::string_view target, std::string_view message) override {
    // Records from any other target are dropped, so take() sees only the updater's own lines.
    if (target != "tarnwick::update") return;
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(tw::log::level_name(level)) + " " + std::string(message));
  }
  // Returns the collected lines and empties the capture in one locked step, so no record is
  // returned twice.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

const std::string kOld = "#!/bin/sh\necho old version\n";
const std::string kNew = "#!/bin/sh\necho new version 0.3.0, a little longer than the old one\n";

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds the manifest text the updater fetches; passing nullptr as notes yields a JSON null for
// "notes".
std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                     json notes = "Faster charts") {
  return json{{"version", version}, {"notes", notes}, {"url", url}, {"signature", signature}}.dump();
}

// Serves `content` honouring "Range: bytes=a-b"; with known_length false the total is "*".
tw::fakes::HttpHandler ranged(std::string content, bool known_length = true) {
  // With 40-byte content, "Range: bytes=32-47" clamps last to 39 and answers 206 with 8 bytes and
  // "Content-Range: bytes 32-39/40". A request without a parseable Range gets the whole content,
  // and one starting at 40 or later gets 416.
  return [content = std::move(content), known_length](const tw::fakes::RecordedRequest& req) {
    const std::string range = req.header("Range");
    size_t first = 0, last = 0;
    if (std::sscanf(range.c_str(), "bytes=%zu-%zu", &first, &last) != 2) return HttpReply::text(content);
    if (first >= content.size()) return HttpReply::status_only(416);
    last = std::min(last, content.size() - 1);
    HttpReply reply = HttpReply::text(content.substr(first, last - first + 1), 206);
    reply.header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                      (known_length ? std::to_string(content.size()) : "*"));
    return reply;
  };
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Discards records logged before this test, so its own take() starts empty.
    LogCapture::get().take();
    // The process id and test name keep concurrent runs and separate tests out of each other's
    // folder; removing first clears whatever an interrupted earlier run left.
    dir_ = std::filesystem::temp_directory_path() /
           ("tw-update-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    exe_ = dir_ / "tarnwick";
    std::ofstream(exe_, std::ios::binary) << kOld;
    ::chmod(exe_.c_str(), 0755);
    http_ = *tw::net::CurlHttpClient::create();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // An empty key means the signer's key file; a non-empty one is passed as the key itself, as the
  // gzip test does with the one-line form. Chunks of 16 bytes make even the short test archive
  // arrive in several pieces, one progress event each.
  std::unique_ptr<Updater> make(std::string key = {}) {
    Settings s;
    s.endpoint = server_.base_url();
    s.public_key = key.empty() ? signer_.public_key_file() : key;
    s.current_version = "0.2.2";
    s.executable = exe_;
    s.download.chunk_bytes = 16;
    s.download.request_timeout = std::chrono::milliseconds(5000);
    Hooks hooks;
    // Stored as "name payload-json" under mutex_, since events() may read the list while the
    // updater is still emitting.
    hooks.emit = [this](std::string_view name, const json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(name) + " " + payload.dump());
    };
    hooks.restart = [this]() -> tw::Result<void> {
      ++restarts_;
      return {};
    };
    auto u = Updater::create(std::move(s), http_, runtime_, std::move(hooks));
    // On failure the creation error is recorded and the test carries on with a null pointer.
    EXPECT_TRUE(u) << (u ? "" : u.error().message);
    return u ? std::move(*u) : nullptr;
  }

  void publish(const std::string& version, const std::string& archive, const std::string& signature) {
    // The manifest points at /dl/t on the same server, which serves `archive` with range support.
    server_.route("GET", "/downloads/latest.json", HttpReply::json(manifest(version, server_.base_url() + "/dl/t", signature)));
    server_.route("GET", "/dl/t", ranged(archive));
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Only the files we put there: nothing left behind by an install.
  std::vector<std::string> folder() {
    std::vector<std::string> names;
    // Tests compare only one-entry listings, so the directory's iteration order does not matter.
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }

  tw::net::Runtime runtime_;
  FakeServer server_;
  DevSigner signer_;
  std::shared_ptr<tw::net::CurlHttpClient> http_;
  std::filesystem::path dir_, exe_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::atomic<int> restarts_{0};
};

}  // namespace

TEST_F(UpdaterTest, ACheckThatFindsNoneKeepsTheEarlierUpdateForTheInstall) {
  auto u = make();
  // The manifest route answers the two checks in turn: first 0.3.0, then 0.2.2, which equals the
  // current version and so is not offered; the 0.3.0 update must still be pending after the second
  // check.
  server_.route("GET", "/downloads/latest.json",
                std::vector<HttpReply>{HttpReply::json(manifest("0.3.0", server_.base_url() + "/dl/t", signer_.sign(kNew))),
                                       HttpReply::json(manifest("0.2.2", server_.base_url() + "/dl/old", "x"))});
  server_.route("GET", "/dl/t", ranged(kNew));

  auto first = runtime_.block_on(u->check());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, (json{{"available", true}, {"version", "0.3.0"}, {"current", "0.2.2"}, {"notes", "Faster charts"}}));
  auto second = runtime_.block_on(u->check());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (json{{"available", false}, {"current", "0.2.2"}}));
  EXPECT_FALSE(u->pending().empty());

  auto installed = runtime_.block_on(u->install());
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(read_file(exe_), kNew);
  struct stat st {};
  ::stat(exe_.c_str(), &st);
  // Only the permission bits are compared; the replaced file must keep the 0755 the fixture set.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(restarts_.load(), 1);
  // A lone "tarnwick" means no temporary or backup file survived the install.
  EXPECT_EQ(folder(), std::vector<std::string>{"tarnwick"});

  // One event per 16-byte piece with the running count, then the end of the download.
  const auto ev = events();
  // Ceiling division: a 40-byte archive would give (40+15)/16 = 3 progress events, the last with
  // got equal to total, followed by the done event.
  const size_t pieces = (kNew.size() + 15) / 16;
  ASSERT_EQ(ev.size(), pieces + 1);
  const std::string total = std::to_string(kNew.size());
  EXPECT_EQ(ev[0], "update-progress {\"got\":16,\"total\":" + total + "}");
  EXPECT_EQ(ev[pieces - 1], "update-progress {\"got\":" + total + ",\"total\":" + total + "}");
  EXPECT_EQ(ev[pieces], "update-progress {\"done\":true}");

  EXPECT_EQ(LogCapture::get().take(),
            (std::vector<std::string>{"INFO update: 0.3.0 is out (this is 0.2.2)", "INFO update: 0.2.2 is the newest",
                                      "INFO update: downloading 0.3.0", "INFO update: installed, restarting"}));
  // The successful install consumed the pending update, so another install needs a new check.
  EXPECT_EQ(runtime_.block_on(u->install()).error().message, "check for an update first");
}

TEST_F(UpdaterTest, AnInstallWithoutACheckAsksForOne) {
  auto u = make();
  auto r = runtime_.block_on(u->install());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "check for an update first");
  // With nothing pending, the install must fail before any request reaches the server.
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(UpdaterTest, RefusedArchivesReplaceNothing) {
  // A second signer with its own key, for the case signed by another key.
  DevSigner stranger;
  struct Case {
    const char* what;
    std::string archive, signature, error;
  } cases[] = {
      {"tampered archive", kNew + "rm -rf ~\n", signer_.sign(kNew), "the signature does not match the file"},
      {"signed by another key", kNew, stranger.sign(kNew), "the signature was made with another key"},
      {"no signature", kNew, "unsigned", "not a minisign signature"},
  };
  // Each case gets a fresh updater and check, because a failed install uses the pending update up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto u = make();
    publish("0.3.0", c.archive, c.signature);
    ASSERT_TRUE(runtime_.block_on(u->check()));
    // Drops the check's log line so only the install's records are counted below.
    LogCapture::get().take();
    auto r = runtime_.block_on(u->install());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("the update could not be installed: " + c.error)) << r.error().message;
    EXPECT_EQ(read_file(exe_), kOld);
    EXPECT_EQ(folder(), std::vector<std::string>{"tarnwick"});
    EXPECT_EQ(restarts_.load(), 0);
    const auto logged = LogCapture::get().take();
    // The install logs two records: the download start, then the warning whose text is the error
    // message without its user-facing prefix.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1], "WARN update: failed: " + r.error().message.substr(std::string("the update could not be installed: ").size()));
    // The failed install used the update up.
    EXPECT_EQ(runtime_.block_on(u->install()).error().message, "check for an update first");
  }
}

TEST_F(UpdaterTest, ADownloadThatFailsReportsIt) {
  auto u = make();
  // /dl/gone has no route on the server, so the archive request answers 404.
  server_.route("GET", "/downloads/latest.json", HttpReply::json(manifest("0.3.0", server_.base_url() + "/dl/gone", "s")));
  ASSERT_TRUE(runtime_.block_on(u->check()));
  auto r = runtime_.block_on(u->install());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the update could not be installed: HTTP 404 for " + server_.base_url() + "/dl/gone");
  EXPECT_EQ(read_file(exe_), kOld);
  // The download failed before any bytes arrived, so not even the done event is emitted.
  EXPECT_TRUE(events().empty());
}

TEST_F(UpdaterTest, UnknownLengthSendsTotalNull) {
  auto u = make();
  server_.route("GET", "/downloads/latest.json",
                HttpReply::json(manifest("0.3.0", server_.base_url() + "/dl/t", signer_.sign(kNew))));
  // The archive route sends "*" as the total in Content-Range, so every progress event before the
  // last must carry "total":null.
  server_.route("GET", "/dl/t", ranged(kNew, false));
  ASSERT_TRUE(runtime_.block_on(u->check()));
  ASSERT_TRUE(runtime_.block_on(u->install()));
  EXPECT_EQ(read_file(exe_), kNew);
  const auto ev = events();
  ASSERT_GE(ev.size(), 2u);
  for (size_t i = 0; i + 1 < ev.size(); ++i) EXPECT_NE(ev[i].find("\"total\":null"), std::string::npos) << ev[i];
  EXPECT_EQ(ev.back(), "update-progress {\"done\":true}");
}

TEST_F(UpdaterTest, AServerWithoutRangesAndAGzippedArchive) {
  // Passes the key as one text line instead of the signer's key file.
  auto u = make(signer_.public_key_line());
  // The archive is the gzip of kNew and the signature covers the compressed bytes; after install
  // the executable must hold the decompressed kNew.
  const std::string archive = tw::base::gzip_compress(kNew);
  server_.route("GET", "/downloads/latest.json",
                HttpReply::json(manifest("0.3.0", server_.base_url() + "/dl/t.gz", signer_.sign(archive, false), nullptr)));
  server_.route("GET", "/dl/t.gz", HttpReply::text(archive));  // ignores Range: the whole file at once
  auto found = runtime_.block_on(u->check());
  ASSERT_TRUE(found);
  EXPECT_TRUE((*found)["notes"].is_null());
  ASSERT_TRUE(runtime_.block_on(u->install()));
  EXPECT_EQ(read_file(exe_), kNew);
  const std::string n = std::to_string(archive.size());
  // Because the route ignores Range, the first reply delivers the whole archive, giving a single
  // progress event with got and total both equal to the compressed size.
  EXPECT_EQ(events(), (std::vector<std::string>{"update-progress {\"got\":" + n + ",\"total\":" + n + "}",
                                                "update-progress {\"done\":true}"}));
}

TEST_F(UpdaterTest, FailedChecksSayWhyAndKeepThePendingUpdate) {
  auto u = make();
  publish("0.3.0", kNew, signer_.sign(kNew));
  // This check leaves 0.3.0 pending; none of the failing checks below may clear it.
  ASSERT_TRUE(runtime_.block_on(u->check()));
  struct Case {
    HttpReply reply;
    std::string error;
  } cases[] = {
      {HttpReply::status_only(500), "could not check for updates: HTTP 500 for " + server_.base_url() + "/downloads/latest.json"},
      {HttpReply::json("{\"version\":"), "could not check for updates: the manifest is not JSON"},
      {HttpReply::json("{\"version\":\"0.4.0\"}"), "could not check for updates: the manifest has no download address"},
  };
  for (const auto& c : cases) {
    // Replaces the manifest route for each case: a server error, truncated JSON, and a manifest
    // without a url.
    server_.route("GET", "/downloads/latest.json", c.reply);
    auto r = runtime_.block_on(u->check());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
  }
  EXPECT_FALSE(u->pending().empty());
}

TEST_F(UpdaterTest, SettingsThatCannotWorkAreRefusedUpFront) {
  Settings s;
  s.endpoint = server_.base_url();
  s.current_version = "0.2.2";
  // Neither a public key nor hooks: creation must be refused outright.
  auto none = Updater::create(s, http_, runtime_, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "updates are not set up in this build: it has no update key");
  // A key text that cannot be read is refused with its own message prefix.
  s.public_key = "not a key";
  auto bad = Updater::create(s, http_, runtime_, {});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("the update key of this build is unusable")) << bad.error().message;
}
