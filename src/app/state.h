// The process-wide objects that commands reach. Start-up fills it; it lives until the process ends.
#pragma once

#include <filesystem>
#include <memory>

#include "app/remote_publisher.h"
#include "base/event_sink.h"

namespace tw::shell {
class Shell;
}
namespace tw::net {
class Runtime;
}
namespace tw::store {
class Db;
}
namespace tw::hub {
class Hub;
}
namespace tw::remote {
class RemoteAccess;
}
namespace tw::bt {
struct AppState;
}
namespace tw::control::jobs {
class Jobs;
}

namespace tw::app {

struct State {
  State(shell::Shell& shell_, net::Runtime& runtime_) : shell(shell_), runtime(runtime_) {}

  shell::Shell& shell;
  net::Runtime& runtime;
  std::filesystem::path data_dir;  // set by set-up before any command runs
  std::shared_ptr<RemotePublisher> remote = std::make_shared<RemotePublisher>();
  base::EventSink events;  // made by start
  base::ClientEventSink client_events;  // made by start: events for some clients only
  std::shared_ptr<store::Db> db;  // the terminal database, opened by start
  std::shared_ptr<hub::Hub> hub;  // the live market hub, made by start
  std::shared_ptr<remote::RemoteAccess> remote_access;  // made by start after the hub
  std::shared_ptr<control::jobs::Jobs> jobs;  // the market tools' job registry, made by start
  std::shared_ptr<bt::AppState> trainer;  // the trainer's state, made by start
};

}  // namespace tw::app
