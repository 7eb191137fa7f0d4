// The overview feeds reach the live side through a small host; this one is built from the hub.
#pragma once

#include <memory>

namespace tw::feeds {
class Host;
}
namespace tw::hub {
class Hub;
}

namespace tw::app {

// The hub's database, REST gateway, event sink, run time and clock, for the feeds.
std::shared_ptr<feeds::Host> feed_host(std::shared_ptr<hub::Hub> hub);

}  // namespace tw::app
