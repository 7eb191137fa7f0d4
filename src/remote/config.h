// The remote-access settings record, its stored form under the terminal database key "remote", and
// the access code a phone signs in with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw::remote {

inline constexpr uint16_t kDefaultPort = 8787;
inline constexpr uint16_t kLowestPort = 1024;
inline constexpr size_t kCodeLength = 32;
// A stored code at least this long is kept as it is, whatever its characters.
inline constexpr size_t kShortestStoredCode = 24;
inline constexpr std::string_view kStoreKey = "remote";

struct RemoteCfg {
  std::string token;  // the access code
  bool enabled = false;
  uint16_t port = kDefaultPort;
  bool tailscale_only = false;
  friend bool operator==(const RemoteCfg&, const RemoteCfg&) = default;
};

// Fills its span with random bytes; the system's secure source unless a test scripts one.
using ByteSource = std::function<void(std::span<unsigned char>)>;
ByteSource system_random();

// 32 characters of 0-9a-z, each uniform: a byte of 252 or more is drawn again (252 = 7 x 36), the
// others taken modulo 36.
std::string new_access_code(const ByteSource& random);

// The record from its stored text (missing or not JSON: an empty record): a stored code of 24 or
// more characters is kept, else a new one is made; enabled and tailscale_only only when stored as
// true; the port when it is an integer from 1024 to 65535, else 8787.
RemoteCfg repair(std::optional<std::string_view> stored, const ByteSource& random);

// {"enabled":..,"port":..,"tailscale_only":..,"token":".."}, compact.
std::string stored_form(const RemoteCfg& cfg);

}  // namespace tw::remote
