// Small decoders of what EVM nodes send: hexadecimal quantities, addresses inside log topics, and the
// block-range limit a provider names when it refuses an eth_getLogs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::feeds::onchain {

// ASCII letters lower-cased (addresses, words of labels); other bytes unchanged.
std::string ascii_lower(std::string_view text);

// Every leading "0x" dropped, then folded left to right as hexadecimal, a character that is no hex
// digit counting as 0. A float, so a 256-bit token amount keeps about 16 significant digits.
double hex_f64(std::string_view text);

// "0x" and the last 40 characters after every leading "0x" (all of them when fewer), lower-cased.
std::string topic_addr(std::string_view topic);

// The count of "... up to a N block ..." in any letter case (blanks allowed before "block"); nothing
// for 0, no digits, more than 20 digits or an overflow.
std::optional<uint64_t> range_cap(std::string_view error);

}  // namespace tw::feeds::onchain
