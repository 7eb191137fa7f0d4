/*
 * Serves the wallet list embedded at build time, or an empty JSON object when no asset was
 * generated. It names the list by a 64-bit FNV-1a hash of its bytes, so two different lists get
 * different version strings.
 */
#include "feeds/onchain/builtin.h"

#include "shell/assets.h"

#include <fmt/format.h>

namespace tw::shell::generated {
extern const Asset kWalletList[];
extern const size_t kWalletListCount;
}  // namespace tw::shell::generated

namespace tw::feeds::onchain {

std::string_view builtin_list() {
  return shell::generated::kWalletListCount > 0 ? shell::generated::kWalletList[0].text() : std::string_view("{}");
}

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string builtin_version() { return fmt::format("tarnwick-labels-{:016x}", fnv1a64(builtin_list())); }

}  // namespace tw::feeds::onchain
