// Base addresses of outside services. Every service has a built-in default; TARNWICK_ENDPOINTS can
// replace any of them, either as a JSON object of service name -> base address, or as the path of a
// file holding such an object. Tests point every service at loopback fakes this way; the entry "*"
// ("host:port") stands for every service without an entry of its own, as http:// or ws:// after the
// kind of its default (so "127.0.0.1:1" turns every other service into a refused connection).
//
//   const std::string base = tw::base::endpoint("binance.fapi", "https://fapi.binance.com");
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::base {

// The base address of a service: the override when one is set, else `fallback`. A trailing '/' of an
// override is dropped so callers can append paths.
std::string endpoint(std::string_view service, std::string_view fallback);

// Replaces the overrides with those of a JSON text or a file path (what TARNWICK_ENDPOINTS holds).
// An empty text clears them. A text that is neither a JSON object nor a readable file holding one is
// an error and leaves the overrides as they were.
Result<void> set_endpoints(std::string_view json_or_path);

}  // namespace tw::base
