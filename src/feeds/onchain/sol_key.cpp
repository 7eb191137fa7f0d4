#include "feeds/onchain/sol_key.h"

#include <openssl/bn.h>

#include <memory>
#include <vector>

namespace tw::feeds::onchain {

namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

Bn bn_word(unsigned long w) {
  Bn b = bn();
  BN_set_word(b.get(), w);
  return b;
}

// The curve's constants, made once: p = 2^255 - 19, d = -121665 / 121666, sqrt(-1) = 2^((p-1)/4).
struct Curve {
  Bn p = bn(), d = bn(), sqrt_m1 = bn(), exp = bn();  // exp = (p - 5) / 8
  Curve() {
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);
    Bn num = bn_word(121665), den = bn_word(121666), inv = bn();
    BN_mod_inverse(inv.get(), den.get(), p.get(), ctx.get());
    BN_mod_mul(d.get(), num.get(), inv.get(), p.get(), ctx.get());
    BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get());  // negated
    Bn e = bn();
    BN_copy(e.get(), p.get());
    BN_sub_word(e.get(), 1);
    BN_rshift(e.get(), e.get(), 2);
    Bn two = bn_word(2);
    BN_mod_exp(sqrt_m1.get(), two.get(), e.get(), p.get(), ctx.get());
    BN_copy(exp.get(), p.get());
    BN_sub_word(exp.get(), 5);
    BN_rshift(exp.get(), exp.get(), 3);
  }
};

const Curve& curve() {
  static const Curve c;
  return c;
}

}  // namespace

std::optional<std::array<unsigned char, 32>> base58_32(std::string_view text) {
  constexpr std::string_view alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::vector<unsigned char> bytes;  // base 256, least significant first
  for (char c : text) {
    const size_t digit = alphabet.find(c);
    if (digit == std::string_view::npos) return std::nullopt;
    unsigned carry = static_cast<unsigned>(digit);
    for (unsigned char& b : bytes) {
      carry += b * 58u;
      b = static_cast<unsigned char>(carry & 0xff);
      carry >>= 8;
    }
    while (carry) {
      bytes.push_back(static_cast<unsigned char>(carry & 0xff));
      carry >>= 8;
    }
  }
  for (char c : text) {
    if (c != '1') break;
    bytes.push_back(0);  // each leading '1' is a leading zero byte
  }
  if (bytes.size() != 32) return std::nullopt;
  std::array<unsigned char, 32> out;
  for (size_t i = 0; i < 32; ++i) out[i] = bytes[31 - i];
  return out;
}

bool sol_is_wallet(std::string_view address) {
  std::optional<std::array<unsigned char, 32>> key = base58_32(address);
  if (!key) return false;
  std::array<unsigned char, 32> y_bytes = *key;  // little-endian y, the top bit the sign of x
  const bool x_sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;
  const Curve& c = curve();
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  BN_CTX* x_ = ctx.get();
  Bn y(BN_lebin2bn(y_bytes.data(), 32, nullptr));
  if (!y || BN_cmp(y.get(), c.p.get()) >= 0) return false;
  Bn yy = bn(), u = bn(), v = bn();
  BN_mod_sqr(yy.get(), y.get(), c.p.get(), x_);
  BN_mod_sub(u.get(), yy.get(), BN_value_one(), c.p.get(), x_);  // u = y^2 - 1
  BN_mod_mul(v.get(), c.d.get(), yy.get(), c.p.get(), x_);
  BN_mod_add(v.get(), v.get(), BN_value_one(), c.p.get(), x_);  // v = d y^2 + 1
  // x = u v^3 (u v^7)^((p-5)/8)
  Bn v3 = bn(), v7 = bn(), t = bn(), x = bn();
  BN_mod_sqr(v3.get(), v.get(), c.p.get(), x_);
  BN_mod_mul(v3.get(), v3.get(), v.get(), c.p.get(), x_);
  BN_mod_sqr(v7.get(), v3.get(), c.p.get(), x_);
  BN_mod_mul(v7.get(), v7.get(), v.get(), c.p.get(), x_);
  BN_mod_mul(t.get(), u.get(), v7.get(), c.p.get(), x_);
  BN_mod_exp(t.get(), t.get(), c.exp.get(), c.p.get(), x_);
  BN_mod_mul(x.get(), u.get(), v3.get(), c.p.get(), x_);
  BN_mod_mul(x.get(), x.get(), t.get(), c.p.get(), x_);
  // v x^2 must be u (x is the root) or -u (x times sqrt(-1) is); else x^2 has no root.
  Bn vxx = bn(), minus_u = bn();
  BN_mod_sqr(vxx.get(), x.get(), c.p.get(), x_);
  BN_mod_mul(vxx.get(), vxx.get(), v.get(), c.p.get(), x_);
  BN_mod_sub(minus_u.get(), c.p.get(), u.get(), c.p.get(), x_);
  if (BN_cmp(vxx.get(), u.get()) != 0) {
    if (BN_cmp(vxx.get(), minus_u.get()) != 0) return false;
    BN_mod_mul(x.get(), x.get(), c.sqrt_m1.get(), c.p.get(), x_);
  }
  return !(BN_is_zero(x.get()) && x_sign);
}

}  // namespace tw::feeds::onchain
