/*
 * Computes SipHash with C compression rounds and D finalisation rounds, exposed as the 1-3 and 2-4
 * variants. The two keys seed four 64-bit state words. The message is read in little-endian 64-bit
 * words, each XORed into v3, mixed by C rounds and then XORed into v0. A last word carries the
 * leftover bytes with the length's low byte on top, and the result is the XOR of all four words
 * after D more rounds.
 */
#include "aggregate/siphash.h"

#include <bit>
#include <cstring>

namespace tw::aggregate {

namespace {

uint64_t load_le64(const unsigned char* p) {
  uint64_t v = 0;
  // Builds the value from byte 7 down, so byte 0 ends up lowest whatever the host's byte order.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct State {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

template <int C, int D>
uint64_t siphash(uint64_t k0, uint64_t k1, const void* data, size_t len) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  const auto* p = static_cast<const unsigned char*>(data);
  const size_t whole = len - len % 8;
  auto compress = [&](uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < C; ++i) s.round();
    s.v0 ^= m;
  };
  for (size_t i = 0; i < whole; i += 8) compress(load_le64(p + i));
  unsigned char tail[8] = {};
  if (len > whole) std::memcpy(tail, p + whole, len - whole);
  // Only the low byte of the length goes into the top byte; 40 bytes puts 0x28 there. For len 0,
  // this padded word is the only one compressed.
  compress(load_le64(tail) | (static_cast<uint64_t>(len & 0xFF) << 56));
  s.v2 ^= 0xFF;
  for (int i = 0; i < D; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

uint64_t siphash13(uint64_t k0, uint64_t k1, const void* data, size_t len) { return siphash<1, 3>(k0, k1, data, len); }
uint64_t siphash24(uint64_t k0, uint64_t k1, const void* data, size_t len) { return siphash<2, 4>(k0, k1, data, len); }

}  // namespace tw::aggregate
