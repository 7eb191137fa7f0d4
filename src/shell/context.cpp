/*
 * Builds the policy header value: directives in stored order, joined by "; ", with connect-src
 * taking the given value; a directive with an empty value is written as its bare name.
 */
#include "shell/context.h"

namespace tw::shell {

std::string csp_text(const Context& context, const std::string& connect_src) {
  std::string out;
  for (const auto& [directive, value] : context.csp) {
    if (!out.empty()) out += "; ";
    out += directive;
    const std::string& v = directive == "connect-src" ? connect_src : value;
    if (!v.empty()) out += " " + v;
  }
  return out;
}

}  // namespace tw::shell
