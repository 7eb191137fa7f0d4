// SipHash (Aumasson and Bernstein): the keyed 64-bit hash behind the signal ids and the
// configuration hash. Both use SipHash-1-3 with zero keys, so the values are stable across runs
// and processes; SipHash-2-4 is here because the published test vectors are for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tw::aggregate {

uint64_t siphash13(uint64_t k0, uint64_t k1, const void* data, size_t len);
uint64_t siphash24(uint64_t k0, uint64_t k1, const void* data, size_t len);

inline uint64_t siphash13(std::string_view bytes) { return siphash13(0, 0, bytes.data(), bytes.size()); }

}  // namespace tw::aggregate
