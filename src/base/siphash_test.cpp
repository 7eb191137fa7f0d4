#include "base/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::base {
namespace {

// The reference key 00 01 .. 0f as the two little-endian words.
constexpr uint64_t kK0 = 0x0706050403020100ULL;
constexpr uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

std::string counting(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

TEST(SipHash, MatchesThePublishedSipHash24Vectors) {
  // The paper's worked example (15 bytes 00..0e) and the first entries of the reference vectors.
  EXPECT_EQ(siphash24(kK0, kK1, counting(15).data(), 15), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(siphash24(kK0, kK1, "", 0), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash24(kK0, kK1, counting(1).data(), 1), 0x74f839c593dc67fdULL);
  EXPECT_EQ(siphash24(kK0, kK1, counting(8).data(), 8), 0x93f5f5799a932462ULL);
}

TEST(SipHash, SipHash13WithZeroKeys) {
  // Independent values: CPython 3.11 hashes bytes with SipHash-1-3, and PYTHONHASHSEED=0 zeroes
  // its key: PYTHONHASHSEED=0 python3 -c "print(hex(hash(b'abc') & (2**64-1)))".
  EXPECT_EQ(siphash13("abc"), 0xc03bc3a0042630f2ULL);
  EXPECT_EQ(siphash13("hello world, this is long"), 0x6a2d504ce82dfaf0ULL);
  // bytes(range(n)): a lone tail byte, one whole block, a long tail, two whole blocks.
  EXPECT_EQ(siphash13(counting(1)), 0x68a914128e01e473ULL);
  EXPECT_EQ(siphash13(counting(8)), 0xead411e67ebe2eeaULL);
  EXPECT_EQ(siphash13(counting(15)), 0xf30eb725bb91c9eaULL);
  EXPECT_EQ(siphash13(counting(16)), 0x8972188433a5c5b7ULL);
}

// The stored fingerprints are built piece by piece: any cut of the bytes gives the one-shot value.
TEST(SipHash, IncrementalFormMatchesTheOneShotOverEveryCut) {
  const std::string bytes = counting(40) + "tail";
  const uint64_t whole = siphash13(bytes);
  for (size_t a = 0; a <= bytes.size(); ++a)
    for (size_t b = a; b <= bytes.size(); b += 3) {
      SipHash13 h;
      h.add(bytes.substr(0, a)).add(bytes.substr(a, b - a)).add(bytes.substr(b));
      ASSERT_EQ(h.finish(), whole) << a << " " << b;
    }
  EXPECT_EQ(SipHash13().finish(), siphash13(""));
  EXPECT_EQ(SipHash13().add_le64(0x0706050403020100ULL).finish(), siphash13(counting(8)));
  SipHash13 h;
  h.add("abc");
  EXPECT_EQ(h.finish(), h.finish()) << "finish leaves the hasher as it was";
  EXPECT_EQ(h.add_byte(0xFF).finish(), siphash13(std::string("abc\xff")));
}

}  // namespace
}  // namespace tw::base
