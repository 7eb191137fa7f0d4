// Whether a Solana address is a wallet: its base58 text (Bitcoin alphabet) decodes to exactly 32
// bytes that are a point of the Ed25519 curve (RFC 8032 §5.1.3). Program-derived addresses (token
// accounts of programs, vaults) are made off the curve on purpose, so they fail.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tw::feeds::onchain {

// The bytes of a base58 text of exactly 32 bytes; nothing for another length or a foreign character.
std::optional<std::array<unsigned char, 32>> base58_32(std::string_view text);

bool sol_is_wallet(std::string_view address);

}  // namespace tw::feeds::onchain
