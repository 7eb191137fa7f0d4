// The application context: who this application is, its window and its page's security policy.
#pragma once

#include "shell/context.h"

namespace tw::app {

inline constexpr const char* kIdentifier = "dev.pellum.marrowfin";
inline constexpr const char* kVersion = "0.2.2";
// The one outside host the page loads coin icons from (named in both page policies).
inline constexpr const char* kIconHost = "assets.coingecko.com";
// Where the unlock cards load the projects' icons from (the page's own constant says the same).
inline constexpr const char* kProjectIconOrigin = "https://icons.llama.fi";

shell::Context app_context();

}  // namespace tw::app
