// What the overview feeds need of the live side. The application builds one from the live market hub
// and hands it to every entry point; the feeds' tasks keep a shared reference for as long as they run.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace tw::base {
class Clock;
}
namespace tw::net {
class Runtime;
}
namespace tw::reliability {
class Rest;
}
namespace tw::store {
class Db;
}

namespace tw::feeds {

class Host {
 public:
  virtual ~Host() = default;

  // The terminal database: settings and feed rows.
  virtual store::Db& db() = 0;
  // The shared REST gateway every Binance request of the feeds goes through.
  virtual reliability::Rest& rest() = 0;
  // The application's event sink (remote clients, then the window).
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Where the feeds' tasks run and their database work blocks.
  virtual net::Runtime& runtime() = 0;
  virtual base::Clock& clock() = 0;
};

}  // namespace tw::feeds
