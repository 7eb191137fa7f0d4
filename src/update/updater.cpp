/*
 * Runs in-app updates. check fetches and parses the manifest, compares its version with the
 * running one and stores a newer find in pending_. install takes that find out, downloads the
 * archive while emitting progress, then verifies, unpacks and replaces the executable inside
 * runtime_.blocking, and finally calls the restart hook. Errors are prefixed by check_failed or
 * install_failed, and install failures are also logged.
 */
#include "update/updater.h"

#include "base/log.h"
#include "json/json.h"
#include "net/http.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/version.h"

namespace tw::update {

namespace {

constexpr std::string_view kTarget = "tarnwick::update";

tw::Error check_failed(const std::string& e) { return tw::Error("could not check for updates: " + e); }

tw::Error install_failed(const std::string& e) {
  TW_LOG_WARN(kTarget, "update: failed: {}", e);
  return tw::Error("the update could not be installed: " + e);
}

}  // namespace

void Pending::put(Found found) {
  std::lock_guard lock(mutex_);
  // A later find overwrites an earlier one, so only the last successful check's result is kept.
  found_ = std::move(found);
}

std::optional<Found> Pending::take() {
  std::lock_guard lock(mutex_);
  // Leaves the slot empty, so each find can be installed at most once.
  return std::exchange(found_, std::nullopt);
}

bool Pending::empty() const {
  std::lock_guard lock(mutex_);
  return !found_.has_value();
}

tw::Result<std::unique_ptr<Updater>> Updater::create(Settings settings, std::shared_ptr<net::HttpClient> http,
                                                     net::Runtime& runtime, Hooks hooks) {
  // All settings are checked here, before an Updater exists, so check and install can rely on a
  // parsed key, a parsable current version, an endpoint, an executable path and an HTTP client.
  if (settings.public_key.empty()) return tw::fail("updates are not set up in this build: it has no update key");
  auto key = minisign::parse_public_key(settings.public_key);
  if (!key) return tw::fail("the update key of this build is unusable: " + key.error().message);
  if (settings.endpoint.empty()) return tw::fail("updates are not set up in this build: it has no update address");
  if (!parse_version(settings.current_version))
    return tw::fail("the running version `" + settings.current_version + "` is not a version");
  if (settings.executable.empty()) return tw::fail("updates are not possible: this program's file is unknown");
  if (!http) return tw::fail("updates need an HTTP client");
  return std::unique_ptr<Updater>(new Updater(std::move(settings), *key, std::move(http), runtime, std::move(hooks)));
}

Updater::Updater(Settings settings, minisign::PublicKey key, std::shared_ptr<net::HttpClient> http,
                 net::Runtime& runtime, Hooks hooks)
    : settings_(std::move(settings)), key_(key), http_(std::move(http)), runtime_(runtime), hooks_(std::move(hooks)) {}

net::Task<tw::Result<nlohmann::json>> Updater::check() {
  const std::string& current = settings_.current_version;
  net::HttpRequest request;
  request.url = settings_.endpoint + std::string(kManifestPath);
  request.timeout = settings_.check_timeout;
  request.headers.add("Accept", "application/json");
  auto response = co_await http_->request(std::move(request));
  if (!response) co_return std::unexpected(check_failed(response.error().message));

  std::optional<Manifest> manifest;
  // A 204 counts as no update; any status other than 200 and 204 is an error.
  if (response->status != 204) {  // 204: nothing is published
    if (response->status != 200)
      co_return std::unexpected(check_failed("HTTP " + std::to_string(response->status) + " for " +
                                             settings_.endpoint + std::string(kManifestPath)));
    auto parsed = parse_manifest(response->body);
    if (!parsed) co_return std::unexpected(check_failed(parsed.error().message));
    manifest = std::move(*parsed);
  }
  // Both versions were already parsed successfully, by parse_manifest and by create, so the
  // dereferences rely on that. A manifest version equal to or older than the running one is not an
  // update and leaves pending_ unchanged.
  if (!manifest || compare(*parse_version(manifest->version), *parse_version(current)) <= 0) {
    TW_LOG_INFO(kTarget, "update: {} is the newest", current);
    co_return nlohmann::json{{"available", false}, {"current", current}};
  }

  TW_LOG_INFO(kTarget, "update: {} is out (this is {})", manifest->version, current);
  nlohmann::json reply{{"available", true},
                       {"version", manifest->version},
                       {"current", current},
                       {"notes", manifest->notes ? nlohmann::json(*manifest->notes) : nlohmann::json(nullptr)}};
  // Recorded for a later install, using the same manifest fields as the reply.
  pending_.put(Found{manifest->version, manifest->notes, manifest->url, manifest->signature});
  co_return reply;
}

net::Task<tw::Result<nlohmann::json>> Updater::install() {
  // The find is taken out before anything can fail, so after a failed install a new check is
  // needed.
  auto found = pending_.take();
  if (!found) co_return tw::fail("check for an update first");
  TW_LOG_INFO(kTarget, "update: downloading {}", found->version);

  // got lives in the coroutine frame and adds up the piece lengths across callbacks while the
  // download is awaited.
  uint64_t got = 0;
  auto archive = co_await download(*http_, found->url, settings_.download,
                                   [this, &got](size_t length, std::optional<uint64_t> total) {
                                     got += length;
                                     if (hooks_.emit)
                                       hooks_.emit("update-progress",
                                                   {{"got", got}, {"total", total ? nlohmann::json(*total) : nullptr}});
                                   });
  if (!archive) co_return std::unexpected(install_failed(archive.error().message));
  if (hooks_.emit) hooks_.emit("update-progress", {{"done", true}});

  // The references captured here stay valid because the coroutine waits for the blocking call to
  // finish.
  auto placed = co_await runtime_.blocking(
      [this, &found, &archive] { return put_in_place(*found, std::move(*archive)); });
  if (!placed) co_return std::unexpected(install_failed(placed.error().message));

  TW_LOG_INFO(kTarget, "update: installed, restarting");
  if (hooks_.restart) {
    // restart returns only when it failed, so this branch means the new file is in place but the
    // old process is still running.
    if (auto restarted = hooks_.restart(); !restarted) {
      TW_LOG_WARN(kTarget, "update: restart failed: {}", restarted.error().message);
      co_return tw::fail("the update was installed but the application could not restart: " +
                         restarted.error().message);
    }
  }
  // Reached when there is no restart hook or the hook returned without error; the null JSON is the
  // success reply.
  co_return nullptr;
}

tw::Result<void> Updater::put_in_place(const Found& found, std::string archive) const {
  auto signature = minisign::parse_signature(found.signature);
  if (!signature) return std::unexpected(signature.error());
  // The signature covers the archive as downloaded, so it is checked before unpacking, and the
  // executable is untouched unless it matches.
  if (auto verified = minisign::verify(key_, *signature, archive); !verified) return verified;
  // The download limit also caps the size of the inflated program.
  auto program = unpack(std::move(archive), settings_.download.max_bytes);
  if (!program) return std::unexpected(program.error());
  // Without this check, an empty archive would replace the executable with an empty file.
  if (program->empty()) return tw::fail("the archive is empty");
  return replace_file(settings_.executable, *program);
}

}  // namespace tw::update
