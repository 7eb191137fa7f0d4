// The event sink of the live side. For every event, in this order: an "alert" first shows a system
// notification ("Alert · {symbol}", body {msg}; missing or non-text fields read as empty), then the
// event goes to the remote clients (all but "update-progress", the desktop's own), then to the page
// in the window. Failures of the notification or the emit are dropped; the caller never sees them.
#pragma once

#include <memory>
#include <string>

#include "app/remote_publisher.h"
#include "base/event_sink.h"

namespace tw::shell {
class Shell;
}

namespace tw::app {

// The sink holds the shell and the publisher; both must outlive every copy of it.
base::EventSink make_event_sink(shell::Shell& shell, std::shared_ptr<RemotePublisher> remote);

// The sink of events meant for some clients (the hub's "flow" events, each for the clients that have
// its chart view): the listed phones first, then the window when "desktop" is listed. Client keys of
// neither kind are ignored. The same holding rule as make_event_sink.
base::ClientEventSink make_client_event_sink(shell::Shell& shell, std::shared_ptr<RemotePublisher> remote);

// Title and body of the notification an alert payload raises.
struct AlertNote {
  std::string title;
  std::string body;
};
AlertNote alert_note(const nlohmann::json& payload);

}  // namespace tw::app
