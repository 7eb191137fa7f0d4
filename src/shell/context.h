// The application context a shell is built from: who the application is, its one window and the
// security policy of its page. Fixed at build time by the application (app/context.cpp).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tw::shell {

struct WindowSpec {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;  // also names the per-user application-data folder
  std::string package_name;
  WindowSpec window;
  // Content-security policy of the page in directive order; the shell fills "connect-src" with
  // its own command channel.
  std::vector<std::pair<std::string, std::string>> csp;
};

// The policy as one header value, with `connect_src` as the value of the connect-src directive.
std::string csp_text(const Context& context, const std::string& connect_src);

}  // namespace tw::shell
