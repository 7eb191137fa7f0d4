/*
 * Generates a throwaway Ed25519 key through OpenSSL and writes public keys and signatures in
 * minisign's text layout. Impl owns the EVP key and frees it on destruction. sign first signs
 * either the data itself or its BLAKE2b-512 hash. It then makes a second signature over that first
 * signature joined with the trusted comment.
 */
#include "update/dev_signer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "update/minisign.h"

namespace tw::update::testing {

struct DevSigner::Impl {
  EVP_PKEY* key = nullptr;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};

  ~Impl() { EVP_PKEY_free(key); }

  std::array<uint8_t, 64> ed25519(std::span<const uint8_t> message) const {
    std::array<uint8_t, 64> sig{};
    size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // A one-shot digest-sign with no digest named, as Ed25519 needs; any failure, or a length
    // other than 64, throws.
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestSign(ctx, sig.data(), &len, message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok || len != 64) throw std::runtime_error("dev signer: signing failed");
    return sig;
  }
};

DevSigner::DevSigner() : impl_(std::make_unique<Impl>()) {
  // Key creation, raw public-key export and the random key id are checked together, so a half-made
  // signer throws instead of existing.
  impl_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  size_t len = impl_->public_key.size();
  if (!impl_->key || EVP_PKEY_get_raw_public_key(impl_->key, impl_->public_key.data(), &len) != 1 ||
      RAND_bytes(impl_->key_id.data(), static_cast<int>(impl_->key_id.size())) != 1)
    throw std::runtime_error("dev signer: no key");
}

DevSigner::~DevSigner() = default;
DevSigner::DevSigner(DevSigner&&) noexcept = default;

std::string DevSigner::public_key_line() const {
  // The algorithm tag, the 8-byte key id and the 32-byte key make 42 bytes before base64.
  std::vector<uint8_t> raw{'E', 'd'};
  raw.insert(raw.end(), impl_->key_id.begin(), impl_->key_id.end());
  raw.insert(raw.end(), impl_->public_key.begin(), impl_->public_key.end());
  return minisign::base64_encode(raw);
}

std::string DevSigner::public_key_file() const {
  return "untrusted comment: minisign public key " + minisign::key_id_text(impl_->key_id) + "\n" +
         public_key_line() + "\n";
}

std::string DevSigner::sign(std::string_view data, bool prehashed, std::string_view trusted_comment) const {
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  std::array<uint8_t, 64> digest{};
  std::span<const uint8_t> message = bytes;
  if (prehashed) {
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_blake2b512(), nullptr);
    message = digest;
  }
  const auto sig = impl_->ed25519(message);
  // The second letter records the mode: upper-case D for the prehashed form, lower-case d for
  // signing the raw bytes.
  std::vector<uint8_t> line{'E', static_cast<uint8_t>(prehashed ? 'D' : 'd')};
  line.insert(line.end(), impl_->key_id.begin(), impl_->key_id.end());
  line.insert(line.end(), sig.begin(), sig.end());
  // The global signature covers the first signature followed by the trusted comment text, which
  // binds that comment to this file's signature.
  std::vector<uint8_t> global_message(sig.begin(), sig.end());
  global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
  const auto global = impl_->ed25519(global_message);
  return "untrusted comment: signature from a development key\n" + minisign::base64_encode(line) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + minisign::base64_encode(global) + "\n";
}

}  // namespace tw::update::testing
