#include "feeds/onchain/sol_key.h"

#include <cstdint>
#include <cstring>

namespace tw::feeds::onchain {

namespace {

// Arithmetic modulo p = 2^255 - 19 on five 51-bit limbs in machine words. The watcher tests every
// counterparty and holder it meets, so this runs thousands of times a cycle: general big-number code
// spent most of its time allocating and setting up its contexts, this needs neither.
namespace gf25519 {

using u64 = uint64_t;
using u128 = unsigned __int128;
constexpr u64 kMask = (u64{1} << 51) - 1;

// Limbs at most a little above 2^51 between operations; only `canonical` gives the unique value below p.
struct Fe {
  u64 l[5];
};

// Carries every limb into the next, the top one back into the lowest times 19 (2^255 = 19 mod p).
void carry(Fe& a) {
  for (int i = 0; i < 4; ++i) {
    a.l[i + 1] += a.l[i] >> 51;
    a.l[i] &= kMask;
  }
  a.l[0] += 19 * (a.l[4] >> 51);
  a.l[4] &= kMask;
}

Fe add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r.l[i] = a.l[i] + b.l[i];
  carry(r);
  return r;
}

// a - b as a + 4p - b, so that no limb goes below zero for limbs of b up to 2^53.
Fe sub(const Fe& a, const Fe& b) {
  constexpr u64 four_p0 = 4 * (kMask - 18);
  constexpr u64 four_pi = 4 * kMask;
  Fe r;
  r.l[0] = a.l[0] + four_p0 - b.l[0];
  for (int i = 1; i < 5; ++i) r.l[i] = a.l[i] + four_pi - b.l[i];
  carry(r);
  return r;
}

// Five 128-bit column sums brought back to limbs: each column's carry into the next, the top one
// times 19 into the lowest, and that one's carry on, which keeps every limb below 2^51 + 2^14.
[[gnu::always_inline]] inline Fe reduce(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
  r1 += static_cast<u64>(r0 >> 51);
  r2 += static_cast<u64>(r1 >> 51);
  r3 += static_cast<u64>(r2 >> 51);
  r4 += static_cast<u64>(r3 >> 51);
  Fe r;
  r.l[0] = (static_cast<u64>(r0) & kMask) + 19 * static_cast<u64>(r4 >> 51);
  r.l[1] = (static_cast<u64>(r1) & kMask) + (r.l[0] >> 51);
  r.l[0] &= kMask;
  r.l[2] = static_cast<u64>(r2) & kMask;
  r.l[3] = static_cast<u64>(r3) & kMask;
  r.l[4] = static_cast<u64>(r4) & kMask;
  return r;
}

Fe mul(const Fe& a, const Fe& b) {
  const u64 b1 = 19 * b.l[1], b2 = 19 * b.l[2], b3 = 19 * b.l[3], b4 = 19 * b.l[4];
  const u128 r0 = (u128)a.l[0] * b.l[0] + (u128)a.l[1] * b4 + (u128)a.l[2] * b3 + (u128)a.l[3] * b2 + (u128)a.l[4] * b1;
  const u128 r1 = (u128)a.l[0] * b.l[1] + (u128)a.l[1] * b.l[0] + (u128)a.l[2] * b4 + (u128)a.l[3] * b3 + (u128)a.l[4] * b2;
  const u128 r2 = (u128)a.l[0] * b.l[2] + (u128)a.l[1] * b.l[1] + (u128)a.l[2] * b.l[0] + (u128)a.l[3] * b4 + (u128)a.l[4] * b3;
  const u128 r3 = (u128)a.l[0] * b.l[3] + (u128)a.l[1] * b.l[2] + (u128)a.l[2] * b.l[1] + (u128)a.l[3] * b.l[0] + (u128)a.l[4] * b4;
  const u128 r4 = (u128)a.l[0] * b.l[4] + (u128)a.l[1] * b.l[3] + (u128)a.l[2] * b.l[2] + (u128)a.l[3] * b.l[1] + (u128)a.l[4] * b.l[0];
  return reduce(r0, r1, r2, r3, r4);
}

// mul(a, a) with the equal cross products taken once and doubled: 15 products instead of 25.
Fe sqr(const Fe& a) {
  const u64 a0x2 = 2 * a.l[0], a1x2 = 2 * a.l[1];
  const u64 a1x38 = 38 * a.l[1], a2x38 = 38 * a.l[2], a3x38 = 38 * a.l[3], a3x19 = 19 * a.l[3], a4x19 = 19 * a.l[4];
  const u128 r0 = (u128)a.l[0] * a.l[0] + (u128)a1x38 * a.l[4] + (u128)a2x38 * a.l[3];
  const u128 r1 = (u128)a0x2 * a.l[1] + (u128)a3x19 * a.l[3] + (u128)a2x38 * a.l[4];
  const u128 r2 = (u128)a0x2 * a.l[2] + (u128)a.l[1] * a.l[1] + (u128)a3x38 * a.l[4];
  const u128 r3 = (u128)a0x2 * a.l[3] + (u128)a1x2 * a.l[2] + (u128)a4x19 * a.l[4];
  const u128 r4 = (u128)a0x2 * a.l[4] + (u128)a1x2 * a.l[3] + (u128)a.l[2] * a.l[2];
  return reduce(r0, r1, r2, r3, r4);
}

Fe sqr_times(Fe a, int n) {
  while (n-- > 0) a = sqr(a);
  return a;
}

Fe word(u64 w) { return Fe{{w & kMask, w >> 51, 0, 0, 0}}; }

// 32 little-endian bytes of a value below 2^255.
Fe from_bytes(const std::array<unsigned char, 32>& bytes) {
  unsigned char padded[40] = {};
  std::memcpy(padded, bytes.data(), 32);
  const auto at = [&padded](int bit) {
    u64 w = 0;
    for (int i = 7; i >= 0; --i) w = (w << 8) | padded[bit / 8 + i];
    return (w >> (bit % 8)) & kMask;
  };
  return Fe{{at(0), at(51), at(102), at(153), at(204)}};
}

// The unique representative below p, limb by limb.
Fe canonical(Fe a) {
  carry(a);
  carry(a);  // every limb below 2^51 now, so the value is below 2^255
  // The value is at least p exactly when adding 19 carries out of bit 255.
  u64 q = (a.l[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (a.l[i] + q) >> 51;
  a.l[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    a.l[i + 1] += a.l[i] >> 51;
    a.l[i] &= kMask;
  }
  a.l[4] &= kMask;
  return a;
}

bool equal(const Fe& a, const Fe& b) {
  const Fe x = canonical(a);
  const Fe y = canonical(b);
  return std::memcmp(x.l, y.l, sizeof x.l) == 0;
}

bool is_zero(const Fe& a) { return equal(a, word(0)); }

// a^e for an exponent of 32 little-endian bytes; only for the constants below.
Fe pow_bytes(const Fe& a, const std::array<unsigned char, 32>& e) {
  Fe r = word(1);
  for (int bit = 255; bit >= 0; --bit) {
    r = sqr(r);
    if ((e[bit / 8] >> (bit % 8)) & 1) r = mul(r, a);
  }
  return r;
}

// p - k for a small k, as 32 little-endian bytes.
std::array<unsigned char, 32> p_minus(unsigned k) {
  std::array<unsigned char, 32> e;
  e.fill(0xff);
  e[31] = 0x7f;
  e[0] = static_cast<unsigned char>(0xed - k);
  return e;
}

Fe invert(const Fe& a) { return pow_bytes(a, p_minus(2)); }

// a^((p - 5) / 8) = a^(2^252 - 3), by a chain of a^(2^k - 1): 251 squarings and 11 products.
Fe pow_p58(const Fe& a) {
  const Fe e1 = a;
  const Fe e2 = mul(sqr(e1), e1);
  const Fe e4 = mul(sqr_times(e2, 2), e2);
  const Fe e5 = mul(sqr(e4), e1);
  const Fe e10 = mul(sqr_times(e5, 5), e5);
  const Fe e20 = mul(sqr_times(e10, 10), e10);
  const Fe e40 = mul(sqr_times(e20, 20), e20);
  const Fe e50 = mul(sqr_times(e40, 10), e10);
  const Fe e100 = mul(sqr_times(e50, 50), e50);
  const Fe e200 = mul(sqr_times(e100, 100), e100);
  const Fe e250 = mul(sqr_times(e200, 50), e50);
  return mul(sqr_times(e250, 2), a);  // (2^250 - 1) * 4 + 1
}

// The curve's constants: d = -121665 / 121666 and sqrt(-1) = 2^((p - 1) / 4).
struct Curve {
  Fe d;
  Fe sqrt_m1;
  Curve() {
    d = sub(word(0), mul(word(121665), invert(word(121666))));
    std::array<unsigned char, 32> quarter = p_minus(1);  // (p - 1) / 4: two bits to the right
    for (int i = 0; i < 32; ++i)
      quarter[i] = static_cast<unsigned char>((quarter[i] >> 2) | (i < 31 ? quarter[i + 1] << 6 : 0));
    sqrt_m1 = pow_bytes(word(2), quarter);
  }
};

const Curve& curve() {
  static const Curve c;
  return c;
}

}  // namespace gf25519

}  // namespace

std::optional<std::array<unsigned char, 32>> base58_32(std::string_view text) {
  static constexpr std::array<signed char, 256> digits = [] {
    constexpr std::string_view alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    std::array<signed char, 256> table;
    table.fill(-1);
    for (size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return table;
  }();
  if (text.empty() || text.size() > 64) return std::nullopt;
  // Base 256, least significant first. The value never shrinks as digits come in, so a 33rd byte
  // means a longer decode whatever follows.
  std::array<unsigned char, 33> bytes{};
  size_t size = 0;
  for (char c : text) {
    const int digit = digits[static_cast<unsigned char>(c)];
    if (digit < 0) return std::nullopt;
    unsigned carry = static_cast<unsigned>(digit);
    for (size_t i = 0; i < size; ++i) {
      carry += bytes[i] * 58u;
      bytes[i] = static_cast<unsigned char>(carry & 0xff);
      carry >>= 8;
    }
    while (carry) {
      if (size == bytes.size()) return std::nullopt;
      bytes[size++] = static_cast<unsigned char>(carry & 0xff);
      carry >>= 8;
    }
  }
  for (char c : text) {
    if (c != '1') break;
    if (size == bytes.size()) return std::nullopt;
    bytes[size++] = 0;  // each leading '1' is a leading zero byte
  }
  if (size != 32) return std::nullopt;
  std::array<unsigned char, 32> out;
  for (size_t i = 0; i < 32; ++i) out[i] = bytes[31 - i];
  return out;
}

bool sol_is_wallet(std::string_view address) {
  namespace gf = gf25519;
  std::optional<std::array<unsigned char, 32>> key = base58_32(address);
  if (!key) return false;
  std::array<unsigned char, 32> y_bytes = *key;  // little-endian y, the top bit the sign of x
  const bool x_sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;
  // y must be below p: of the values below 2^255, p .. 2^255 - 1 are 0x7fff...ffed to ...ff.
  bool at_least_p = y_bytes[31] == 0x7f && y_bytes[0] >= 0xed;
  for (int i = 1; at_least_p && i < 31; ++i) at_least_p = y_bytes[i] == 0xff;
  if (at_least_p) return false;
  const gf::Curve& c = gf::curve();
  const gf::Fe one = gf::word(1);
  const gf::Fe y = gf::from_bytes(y_bytes);
  const gf::Fe yy = gf::sqr(y);
  const gf::Fe u = gf::sub(yy, one);                // y^2 - 1
  const gf::Fe v = gf::add(gf::mul(c.d, yy), one);  // d y^2 + 1
  // x = u v^3 (u v^7)^((p-5)/8)
  const gf::Fe v3 = gf::mul(gf::sqr(v), v);
  const gf::Fe v7 = gf::mul(gf::sqr(v3), v);
  gf::Fe x = gf::mul(gf::mul(u, v3), gf::pow_p58(gf::mul(u, v7)));
  // v x^2 must be u (x is the root) or -u (x times sqrt(-1) is); else x^2 has no root.
  const gf::Fe vxx = gf::mul(gf::sqr(x), v);
  if (!gf::equal(vxx, u)) {
    if (!gf::equal(vxx, gf::sub(gf::word(0), u))) return false;
    x = gf::mul(x, c.sqrt_m1);
  }
  return !(gf::is_zero(x) && x_sign);
}

}  // namespace tw::feeds::onchain
