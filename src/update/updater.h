// In-app updates: check the update manifest, and on request download the archive it names, check
// its minisign signature against the key this program was built with, put the new program in
// place of the running one and restart.
//
//   check()    reply {available: true, version, current, notes (text or null)} or {available: false, current};
//              error "could not check for updates: {e}"
//   install()  no reply on success (the application restarts); errors "check for an update first",
//              "the update could not be installed: {e}"
//
// The update found by the last check that found one waits in pending() until an install takes it
// out, whether that install then succeeds or not. While downloading, "update-progress" is emitted
// to the window for every piece received ({got, total}, total null when the server announced no
// length) and once at the end of the download ({done: true}). Nothing is replaced before the
// signature has been checked.
//
// Log target tarnwick::update.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/runtime.h"
#include "update/download.h"
#include "update/minisign.h"

namespace tw::net {
class HttpClient;
}

namespace tw::update {

inline constexpr std::string_view kManifestPath = "/downloads/latest.json";

struct Settings {
  std::string endpoint;    // base address of the update host; the manifest is at endpoint + kManifestPath
  std::string public_key;  // minisign public key: key line, .pub file text, or its base64
  std::string current_version;
  std::filesystem::path executable;  // the file an install replaces
  DownloadConfig download;
  std::chrono::milliseconds check_timeout{30000};
};

struct Hooks {
  // Sends an event to the window only.
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
  // Replaces the process by a fresh start; returns only when that failed.
  std::function<tw::Result<void>()> restart;
};

// An update a check found.
struct Found {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// The update waiting for an install. The lock is held only to put one in or take it out.
class Pending {
 public:
  void put(Found found);
  std::optional<Found> take();
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Found> found_;
};

class Updater {
 public:
  // Fails when the settings cannot work (no key, a key that is not a minisign public key, no endpoint).
  static tw::Result<std::unique_ptr<Updater>> create(Settings settings, std::shared_ptr<net::HttpClient> http,
                                                     net::Runtime& runtime, Hooks hooks);

  net::Task<tw::Result<nlohmann::json>> check();
  net::Task<tw::Result<nlohmann::json>> install();

  Pending& pending() { return pending_; }
  const Settings& settings() const { return settings_; }

 private:
  Updater(Settings settings, minisign::PublicKey key, std::shared_ptr<net::HttpClient> http, net::Runtime& runtime,
          Hooks hooks);
  tw::Result<void> put_in_place(const Found& found, std::string archive) const;

  Settings settings_;
  minisign::PublicKey key_;
  std::shared_ptr<net::HttpClient> http_;
  net::Runtime& runtime_;
  Hooks hooks_;
  Pending pending_;
};

}  // namespace tw::update
