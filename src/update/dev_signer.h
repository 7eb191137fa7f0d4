// Tests only: a development key pair made fresh for one test run, signing the way minisign does.
// No secret key is ever stored; the product verifies, it never signs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tw::update::testing {

class DevSigner {
 public:
  DevSigner();  // a new random Ed25519 key with a random key id
  ~DevSigner();
  DevSigner(DevSigner&&) noexcept;

  std::string public_key_line() const;  // "RW..."
  std::string public_key_file() const;  // the text of a minisign .pub file
  // The text of a .minisig file for `data`: "ED" (BLAKE2b-512 prehash) or, legacy, "Ed".
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string_view trusted_comment = "timestamp:0\tfile:tarnwick") const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::update::testing
