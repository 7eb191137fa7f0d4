// Secrets: the system's cryptographically secure random source and a comparison that does not
// reveal where two secrets differ. Every secret of the application (the browser shell's launch
// secret, the remote access code) is drawn and compared here.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tw::base {

// Fills `out` from getrandom(2). Without randomness no safe secret can be made, so a source that
// fails for good stops the process.
void random_bytes(std::span<unsigned char> out);

// 64 hexadecimal characters (32 random bytes).
std::string random_secret();

// Equal lengths, then the exclusive-or of every byte pair accumulated with no early exit.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace tw::base
