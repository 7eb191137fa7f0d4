// What this module's tests share: Solana wallet addresses made from fresh Ed25519 keys, and a small
// made-up built-in wallet list with one entry per label shape and tier outcome.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/json.h"

namespace tw::feeds::onchain::testing {

inline std::string base58(const std::vector<unsigned char>& bytes) {
  constexpr std::string_view alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  std::vector<unsigned char> digits;  // base 58, least significant first
  for (unsigned char byte : bytes) {
    int carry = byte;
    for (unsigned char& d : digits) {
      carry += d * 256;
      d = static_cast<unsigned char>(carry % 58);
      carry /= 58;
    }
    while (carry) {
      digits.push_back(static_cast<unsigned char>(carry % 58));
      carry /= 58;
    }
  }
  std::string out;
  for (unsigned char byte : bytes) {
    if (byte != 0) break;
    out.push_back('1');
  }
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(alphabet[*it]);
  return out;
}

// The public key of a freshly generated Ed25519 key pair: a Solana wallet address.
inline std::string new_wallet() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key) throw std::runtime_error("no Ed25519 key");
  std::vector<unsigned char> raw(32);
  size_t size = raw.size();
  const int ok = EVP_PKEY_get_raw_public_key(key, raw.data(), &size);
  EVP_PKEY_free(key);
  if (!ok || size != 32) throw std::runtime_error("no Ed25519 public key");
  return base58(raw);
}

inline std::string evm(int n) {
  std::string hex = std::to_string(n);
  return "0x" + std::string(40 - hex.size(), 'e') + hex;
}

struct Synthetic {
  std::string sol_hot = new_wallet();
  std::string sol_plain = new_wallet();
  std::string text;  // the list

  Synthetic() {
    nlohmann::json list = {
        {"eth",
         {{evm(1), "Binance: Hot Wallet 6"},
          {evm(2), "Bitget: Deposit Address"},
          {evm(3), "Coinbase: Deployer"},
          {evm(4), "Huobi 1"},
          {evm(5), "okex"},
          {evm(6), "Binance Hot Wallet 10"},
          {evm(7), "Coinbase 2"},
          {evm(8), "Bybit: Cold Wallet 1"},
          {evm(9), "HTX: Deposit Funder 15"},
          {evm(10), "Kraken"},
          {evm(11), "XT.com : Hot Wallet"},
          {evm(12), "Mexc.com 3"},
          {evm(13), "Gate.io"},
          {evm(14), "Bitfinex: Cold Storage"},
          {evm(15), "OKX: Fee Wallet"}}},
        {"avax", {{evm(20), "Binance 3"}}},
        {"base", {{evm(21), "Crypto.com Exchange"}}},
        {"sol", {{sol_hot, "Binance: Hot Wallet"}, {sol_plain, "Coinbase 4"}}},
    };
    text = list.dump();
  }
};

}  // namespace tw::feeds::onchain::testing
