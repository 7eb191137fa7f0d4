/*
 * Assembles update Settings from values fixed at build time, and lets base::endpoint replace the
 * built-in host.
 */
#include "update/build_settings.h"

#include "base/endpoints.h"

#ifndef TW_UPDATE_ENDPOINT
#define TW_UPDATE_ENDPOINT "https://updates.pellum.dev"
#endif
#ifndef TW_UPDATE_PUBLIC_KEY
#define TW_UPDATE_PUBLIC_KEY ""
#endif

namespace tw::update {

std::string_view built_in_endpoint() { return TW_UPDATE_ENDPOINT; }
std::string_view built_in_public_key() { return TW_UPDATE_PUBLIC_KEY; }

Settings build_settings(std::string current_version, std::filesystem::path executable) {
  Settings s;
  // The endpoint is looked up under the name "update", so a configured override takes the place of
  // the built-in address.
  s.endpoint = base::endpoint("update", built_in_endpoint());
  s.public_key = std::string(built_in_public_key());
  s.current_version = std::move(current_version);
  s.executable = std::move(executable);
  return s;
}

}  // namespace tw::update
