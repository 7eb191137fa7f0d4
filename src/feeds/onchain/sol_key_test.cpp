#include "feeds/onchain/sol_key.h"

#include "feeds/onchain/test_support.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tw::feeds::onchain
