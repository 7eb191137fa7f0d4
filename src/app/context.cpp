/*
 * Builds the shell context that names the application, sizes its main window and lists the page's
 * content security policy as directive and source pairs.
 */
#include "app/context.h"

namespace tw::app {

shell::Context app_context() {
  shell::Context c;
  c.product_name = "Tarnwick";
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.package_name = "marrowfin-desk";
  c.window = {"main", "Tarnwick", 1600, 960, 340, 480};
  c.csp = {
      {"default-src", "'self'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", std::string("'self' data: blob: https://") + kIconHost + " " + kProjectIconOrigin},
      {"font-src", "'self' data:"},
      {"connect-src", ""},  // the shell's command channel, filled in by the shell
      {"object-src", "'none'"},
      {"base-uri", "'self'"},
      {"form-action", "'none'"},
      {"frame-ancestors", "'none'"},
  };
  return c;
}

}  // namespace tw::app
