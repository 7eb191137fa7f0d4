#include "feeds/onchain/sol_key.h"

#include "feeds/onchain/test_support.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <random>

namespace tw::feeds::onchain {
namespace {

std::string from_bytes(std::array<unsigned char, 32> bytes) {
  return testing::base58(std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

TEST(SolIsWallet, FreshEd25519KeysAreWallets) {
  for (int i = 0; i < 20; ++i) {
    const std::string address = testing::new_wallet();
    EXPECT_TRUE(sol_is_wallet(address)) << address;
    EXPECT_EQ(from_bytes(*base58_32(address)), address);
  }
}

TEST(SolIsWallet, OffTheCurveOrNotThirtyTwoBytes) {
  std::array<unsigned char, 32> bytes{};
  bytes[0] = 1;  // y = 1, x = 0: on the curve (the neutral point) ...
  EXPECT_TRUE(sol_is_wallet(from_bytes(bytes)));
  bytes[31] = 0x80;  // ... but x = 0 with the sign bit set is refused
  EXPECT_FALSE(sol_is_wallet(from_bytes(bytes)));
  bytes = {};
  bytes[0] = 2;  // y = 2: x^2 has no root
  EXPECT_FALSE(sol_is_wallet(from_bytes(bytes)));
  bytes.fill(0xff);
  bytes[31] = 0x7f;  // y = 2^255 - 1, not below p
  EXPECT_FALSE(sol_is_wallet(from_bytes(bytes)));
  const std::string wallet = testing::new_wallet();
  EXPECT_FALSE(sol_is_wallet(wallet.substr(0, wallet.size() - 2))) << "a shorter decode";
  EXPECT_FALSE(sol_is_wallet(wallet + "2")) << "a longer decode";
  EXPECT_FALSE(sol_is_wallet("0" + wallet.substr(1))) << "no base58 character";
  EXPECT_FALSE(sol_is_wallet(""));
}

using Bytes = std::array<unsigned char, 32>;

// y as 32 little-endian bytes, the sign of x in the top bit.
Bytes small_y(unsigned y, bool sign = false) {
  Bytes b{};
  b[0] = static_cast<unsigned char>(y);
  if (sign) b[31] |= 0x80;
  return b;
}
// p + k (k may be negative) for p = 2^255 - 19.
Bytes p_plus(int k, bool sign = false) {
  Bytes b;
  b.fill(0xff);
  b[31] = sign ? 0xff : 0x7f;
  b[0] = static_cast<unsigned char>(0xed + k);
  return b;
}

// Worked out apart from the code under test, two ways that agree: Euler's criterion on x^2 =
// (y^2 - 1) / (d y^2 + 1), and the candidate root (u v^3 (u v^7)^((p-5)/8)) with its sqrt(-1) fix.
TEST(SolIsWallet, KnownPointsOnAndOffTheCurve) {
  Bytes base{};  // the base point's y = 4/5
  base.fill(0x66);
  base[0] = 0x58;
  Bytes minus_base = base;
  minus_base[31] |= 0x80;
  const struct {
    const char* what;
    Bytes bytes;
    bool wallet;
  } cases[] = {
      {"y = 0: x^2 = -1, the root times sqrt(-1)", small_y(0), true},
      {"y = 0, the other x", small_y(0, true), true},
      {"y = 3: the root times sqrt(-1)", small_y(3), true},
      {"y = 3, the other x", small_y(3, true), true},
      {"y = 9: the candidate is the root", small_y(9), true},
      {"y = 10: the candidate is the root", small_y(10), true},
      {"y = 7: no root", small_y(7), false},
      {"y = 11: no root", small_y(11), false},
      {"y = 13: no root", small_y(13), false},
      {"y = p - 1: x = 0", p_plus(-1), true},
      {"y = p - 1: x = 0 with the sign bit", p_plus(-1, true), false},
      {"y = p - 2: no root", p_plus(-2), false},
      {"the base point", base, true},
      {"minus the base point", minus_base, true},
      {"y = p (0 once reduced, which is on the curve)", p_plus(0), false},
      {"y = p + 1 (1 once reduced)", p_plus(1), false},
      {"y = p + 1 with the sign bit", p_plus(1, true), false},
  };
  for (const auto& c : cases) EXPECT_EQ(sol_is_wallet(from_bytes(c.bytes)), c.wallet) << c.what;
}

// Seeded random values against Euler's criterion on OpenSSL's big numbers: x^2 = u / v has a root
// when u = 0 or (u v)^((p-1)/2) = 1, as v is never 0 on this curve.
TEST(SolIsWallet, AgreesWithEulersCriterion) {
  using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
  const auto bn = [] { return Bn(BN_new(), &BN_free); };
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
  Bn p = bn(), d = bn(), half = bn(), t = bn();
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);
  BN_set_word(t.get(), 121666);
  BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get());
  BN_mul_word(d.get(), 121665);
  BN_nnmod(d.get(), d.get(), p.get(), ctx.get());
  BN_sub(d.get(), p.get(), d.get());  // -121665 / 121666
  BN_copy(half.get(), p.get());
  BN_sub_word(half.get(), 1);
  BN_rshift1(half.get(), half.get());
  std::mt19937_64 rng(2024);
  int wallets = 0;
  for (int i = 0; i < 2000; ++i) {
    Bytes b;
    if (i < 40) {
      b = p_plus(i - 21, i % 2 == 1);  // p - 21 .. 2^255 - 1: the last values below p and those above
    } else {
      for (auto& byte : b) byte = static_cast<unsigned char>(rng());
    }
    Bytes y_bytes = b;
    y_bytes[31] &= 0x7f;
    Bn y(BN_lebin2bn(y_bytes.data(), 32, nullptr), &BN_free);
    bool expected = BN_cmp(y.get(), p.get()) < 0;
    if (expected) {
      Bn u = bn(), v = bn();
      BN_mod_sqr(u.get(), y.get(), p.get(), ctx.get());
      BN_mod_mul(v.get(), u.get(), d.get(), p.get(), ctx.get());
      BN_add_word(v.get(), 1);
      BN_mod_sub(u.get(), u.get(), BN_value_one(), p.get(), ctx.get());
      if (BN_is_zero(u.get())) {
        expected = (b[31] & 0x80) == 0;
      } else {
        BN_mod_mul(t.get(), u.get(), v.get(), p.get(), ctx.get());
        BN_mod_exp(t.get(), t.get(), half.get(), p.get(), ctx.get());
        expected = BN_is_one(t.get());
      }
    }
    wallets += expected;
    ASSERT_EQ(sol_is_wallet(from_bytes(b)), expected) << testing::base58({b.begin(), b.end()});
  }
  EXPECT_GT(wallets, 500);  // both answers well represented
  EXPECT_LT(wallets, 1500);
}

}  // namespace
}  // namespace tw::feeds::onchain
