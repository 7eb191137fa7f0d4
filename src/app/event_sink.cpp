/*
 * Builds the two callbacks the live side hands its events to. One fans each event out to a system
 * notification, the remote publisher and the window. The other routes per-client events by client
 * key. Both hold the shell by reference and share ownership of the publisher with the caller.
 */
#include "app/event_sink.h"

#include "json/json.h"
#include "shell/shell.h"

namespace tw::app {

namespace {

// A non-object payload, an absent key and a non-string value all give an empty string, so the
// notification is still raised. For example, {"symbol":5} gives the title "Alert · ".
std::string text_field(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return {};
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

AlertNote alert_note(const nlohmann::json& payload) {
  return {"Alert \u00b7 " + text_field(payload, "symbol"), text_field(payload, "msg")};
}

base::EventSink make_event_sink(shell::Shell& shell, std::shared_ptr<RemotePublisher> remote) {
  return [&shell, remote = std::move(remote)](std::string_view name, const nlohmann::json& payload) {
    if (name == "alert") {
      auto note = alert_note(payload);
      shell.notify(note.title, note.body);
    }
    // The download progress of an update is the desktop's own business.
    if (name != "update-progress") remote->publish(name, payload);
    shell.emit(name, payload);
  };
}

base::ClientEventSink make_client_event_sink(shell::Shell& shell, std::shared_ptr<RemotePublisher> remote) {
  return [&shell, remote = std::move(remote)](const std::vector<std::string>& clients, std::string_view name,
                                              const nlohmann::json& payload) {
    bool desktop = false;
    std::vector<std::string> phones;
    for (const auto& client : clients) {
      if (client == "desktop") desktop = true;
      else if (client.starts_with("remote:")) phones.push_back(client);
    }
    // publish_to is called even when no "remote:" key was collected, in which case it gets an
    // empty list. The window's emit follows it, so phones are served first.
    remote->publish_to(phones, name, payload);
    if (desktop) shell.emit(name, payload);
  };
}

}  // namespace tw::app
