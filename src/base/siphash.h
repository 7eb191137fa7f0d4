// SipHash (Aumasson and Bernstein): the keyed 64-bit hash behind the signal ids, the configuration
// hash and the fingerprint of the unlock documents read for a coin. All of them use SipHash-1-3 with
// zero keys, so the values are stable across runs and processes and may be stored; SipHash-2-4 is
// here because the published test vectors are for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tw::base {

uint64_t siphash13(uint64_t k0, uint64_t k1, const void* data, size_t len);
uint64_t siphash24(uint64_t k0, uint64_t k1, const void* data, size_t len);

inline uint64_t siphash13(std::string_view bytes) { return siphash13(0, 0, bytes.data(), bytes.size()); }

// SipHash-1-3 over bytes given in pieces: the same value as the one-shot form over their
// concatenation, however they are cut.
class SipHash13 {
 public:
  explicit SipHash13(uint64_t k0 = 0, uint64_t k1 = 0);
  SipHash13& add(const void* data, size_t len);
  SipHash13& add(std::string_view bytes) { return add(bytes.data(), bytes.size()); }
  SipHash13& add_byte(unsigned char b) { return add(&b, 1); }
  // Eight bytes, least significant first.
  SipHash13& add_le64(uint64_t v);
  // The hash of everything added; the hasher is left as it was.
  uint64_t finish() const;

 private:
  uint64_t v0_, v1_, v2_, v3_;
  unsigned char tail_[8] = {};
  size_t tail_len_ = 0;
  uint64_t total_ = 0;
};

}  // namespace tw::base
