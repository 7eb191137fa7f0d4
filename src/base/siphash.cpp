/*
 * Implements SipHash-c-d. State holds the four words, compress mixes in one little-endian 8-byte
 * block with C rounds, and finish pads the tail with the length's low byte before D closing
 * rounds. SipHash13 saves the four words between calls to add and buffers a partial block in
 * tail_. Blocks are therefore compressed in the same order however the input is cut. finish works
 * on a copy.
 */
#include "base/siphash.h"

#include <bit>
#include <cstring>

namespace tw::base {

namespace {

uint64_t load_le64(const unsigned char* p) {
  uint64_t v = 0;
  // Built from byte 7 down, so p[0] becomes the lowest byte on any host byte order.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct State {
  uint64_t v0, v1, v2, v3;

  State(uint64_t k0, uint64_t k1)
      : v0(k0 ^ 0x736f6d6570736575ULL), v1(k1 ^ 0x646f72616e646f6dULL), v2(k0 ^ 0x6c7967656e657261ULL), v3(k1 ^ 0x7465646279746573ULL) {}
  // Restores saved words as they are, with no key mixing.
  State(uint64_t a, uint64_t b, uint64_t c, uint64_t d, int) : v0(a), v1(b), v2(c), v3(d) {}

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
  template <int C>
  void compress(uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < C; ++i) round();
    v0 ^= m;
  }
  // The last block: the tail bytes with the length's low byte on top, then the finishing rounds.
  template <int C, int D>
  uint64_t finish(const unsigned char* tail, size_t tail_len, uint64_t total) {
    unsigned char last[8] = {};
    if (tail_len) std::memcpy(last, tail, tail_len);
    // For 15 bytes the last block holds bytes 8..14 in its low seven bytes and the value 15 in its
    // top byte.
    compress<C>(load_le64(last) | (static_cast<uint64_t>(total & 0xFF) << 56));
    v2 ^= 0xFF;
    for (int i = 0; i < D; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

template <int C, int D>
uint64_t siphash(uint64_t k0, uint64_t k1, const void* data, size_t len) {
  State s(k0, k1);
  const auto* p = static_cast<const unsigned char*>(data);
  // For len 15, whole is 8: one block is compressed here and a 7-byte tail goes to finish.
  const size_t whole = len - len % 8;
  for (size_t i = 0; i < whole; i += 8) s.compress<C>(load_le64(p + i));
  return s.finish<C, D>(p + whole, len - whole, len);
}

}  // namespace

uint64_t siphash13(uint64_t k0, uint64_t k1, const void* data, size_t len) { return siphash<1, 3>(k0, k1, data, len); }
uint64_t siphash24(uint64_t k0, uint64_t k1, const void* data, size_t len) { return siphash<2, 4>(k0, k1, data, len); }

SipHash13::SipHash13(uint64_t k0, uint64_t k1) {
  State s(k0, k1);
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

SipHash13& SipHash13::add(const void* data, size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  // Counts every byte added; finish uses only its low byte.
  total_ += len;
  State s(v0_, v1_, v2_, v3_, 0);
  // The buffered partial block is filled first and compressed once it holds 8 bytes, before any
  // whole block of the new data.
  if (tail_len_) {
    const size_t take = std::min(len, 8 - tail_len_);
    std::memcpy(tail_ + tail_len_, p, take);
    tail_len_ += take;
    p += take;
    len -= take;
    if (tail_len_ == 8) {
      s.compress<1>(load_le64(tail_));
      tail_len_ = 0;
    }
  }
  while (len >= 8) {
    s.compress<1>(load_le64(p));
    p += 8;
    len -= 8;
  }
  // If bytes remain here, the buffer was filled and emptied above, so tail_len_ is 0 and the
  // remainder starts a fresh partial block.
  if (len) {
    std::memcpy(tail_, p, len);
    tail_len_ = len;
  }
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
  return *this;
}

SipHash13& SipHash13::add_le64(uint64_t v) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
  return add(bytes, 8);
}

uint64_t SipHash13::finish() const {
  State s(v0_, v1_, v2_, v3_, 0);
  // Works on a local State and reads tail_ without changing it, so finish can be repeated and add
  // continued afterwards.
  return s.finish<1, 3>(tail_, tail_len_, total_);
}

}  // namespace tw::base
