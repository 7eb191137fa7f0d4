// The application context: who this application is, its window and its page's security policy.
#pragma once

#include "shell/context.h"

namespace tw::app {

inline constexpr const char* kIdentifier = "dev.pellum.marrowfin";
inline constexpr const char* kVersion = "0.2.2";

shell::Context app_context();

}  // namespace tw::app
