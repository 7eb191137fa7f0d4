/*
 * Builds, reads and writes the remote-access record. new_access_code draws 64-byte blocks from a
 * ByteSource and rejects bytes that would bias the result. repair parses stored JSON without
 * throwing and takes each field only when its type and range fit, drawing a new code from the same
 * ByteSource when the stored one is missing or short. stored_form writes the record in a form
 * repair reads back unchanged.
 */
#include "remote/config.h"

#include <algorithm>

#include "base/secret.h"
#include "json/json.h"

namespace tw::remote {

ByteSource system_random() {
  return [](std::span<unsigned char> out) { base::random_bytes(out); };
}

std::string new_access_code(const ByteSource& random) {
  static constexpr std::string_view alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  static constexpr unsigned kUsable = 252;  // the largest multiple of 36 that fits a byte
  std::string code;
  code.reserve(kCodeLength);
  unsigned char pool[64];
  while (code.size() < kCodeLength) {
    // Each round refills all 64 bytes; bytes left after the 32nd character are dropped.
    random(pool);
    for (unsigned char b : pool) {
      // 252 = 7 × 36, so each of the 36 characters has exactly seven byte values; e.g. 251 → 35 →
      // 'z'.
      if (b >= kUsable) continue;
      code.push_back(alphabet[b % alphabet.size()]);
      if (code.size() == kCodeLength) break;
    }
  }
  return code;
}

RemoteCfg repair(std::optional<std::string_view> stored, const ByteSource& random) {
  nlohmann::json j = nlohmann::json::object();
  if (stored) {
    // With exceptions off, bad text gives a discarded value instead of throwing; a parsed array
    // such as [1,2] is also ignored.
    auto parsed = nlohmann::json::parse(*stored, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) j = std::move(parsed);
  }
  auto member = [&](const char* key) -> const nlohmann::json* {
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  };
  RemoteCfg cfg;
  const auto* token = member("token");
  // The length is counted in bytes and the characters are not checked, so a 24-byte code of any
  // characters is kept.
  if (token && token->is_string() && token->get_ref<const std::string&>().size() >= kShortestStoredCode)
    cfg.token = token->get<std::string>();
  else
    cfg.token = new_access_code(random);
  const auto* enabled = member("enabled");
  // Only JSON true counts; the string "true" or the number 1 gives false.
  cfg.enabled = enabled && enabled->is_boolean() && enabled->get<bool>();
  const auto* tailscale = member("tailscale_only");
  cfg.tailscale_only = tailscale && tailscale->is_boolean() && tailscale->get<bool>();
  const auto* port = member("port");
  // Fractions and texts stay out: only JSON integers count.
  std::optional<int64_t> whole;
  // Clamping to 2^20 before the cast stops 18446744073709551615 from wrapping to -1; it becomes
  // 1048576 and fails the range. Floats such as 9000.0 match neither integer test.
  if (port && port->is_number_unsigned()) whole = static_cast<int64_t>(std::min<uint64_t>(port->get<uint64_t>(), 1u << 20));
  else if (port && port->is_number_integer()) whole = port->get<int64_t>();
  if (whole && *whole >= kLowestPort && *whole <= 65535) cfg.port = static_cast<uint16_t>(*whole);
  return cfg;
}

std::string stored_form(const RemoteCfg& cfg) {
  nlohmann::json j = {
      {"enabled", cfg.enabled}, {"port", cfg.port}, {"tailscale_only", cfg.tailscale_only}, {"token", cfg.token}};
  // The replace handler writes U+FFFD for invalid UTF-8 in the token instead of letting dump
  // throw; keys come out sorted because nlohmann::json objects are ordered maps.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tw::remote
