// Minisign signatures: the public key and signature files of the minisign tool, and their check.
//
// A minisign signature covers a file in one of two forms, both Ed25519: "ED" signs the BLAKE2b-512
// digest of the file (what minisign makes by default), the legacy "Ed" signs the file itself. A
// second Ed25519 signature (the global one) covers the first signature followed by the trusted
// comment, so the comment cannot be changed either. Only a signature whose key id and both
// signatures check out is accepted.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::update::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signed message is the file's BLAKE2b-512 digest
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// Reads a public key given as the key line ("RW..."), as the text of a minisign .pub file, or as
// the base64 of that file's text (the 152-character form of application settings).
tw::Result<PublicKey> parse_public_key(std::string_view text);

// Reads a signature given as the text of a .minisig file or as the base64 of that text.
tw::Result<Signature> parse_signature(std::string_view text);

// Checks `data` against the signature and the key. The errors say which check failed.
tw::Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const uint8_t> data);
tw::Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data);

// The key id as minisign prints it: 16 upper-case hexadecimal digits, last byte first.
std::string key_id_text(const std::array<uint8_t, 8>& key_id);

// Strict standard base64 (with padding); nothing but the alphabet is accepted.
tw::Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::span<const uint8_t> bytes);

}  // namespace tw::update::minisign
