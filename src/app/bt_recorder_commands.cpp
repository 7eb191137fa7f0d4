// The snapshot recorder's two commands: read its settings, status and snapshot counts, and save new
// settings, which starts or stops this process's recorder.
#include "app/command_groups.h"
#include "bt/recorder/recorder_control.h"
#include "bt/session/state.h"
#include "json/json.h"

namespace tw::app {

namespace {

Reply recorder_reply(Result<bt::RecorderInfo> info) {
  if (!info) return std::unexpected(std::move(info.error()));
  return nlohmann::json(bt::to_json(*info));
}

}  // namespace

std::vector<Command> bt_recorder_commands() {
  return {
      command("bt_recorder_get", Runs::blocking, Remote::yes, no_args, [](State& s) -> Reply {
        if (!s.trainer) return tw::fail("trainer database unavailable: the trainer was not started");
        return recorder_reply(bt::bt_recorder_get(*s.trainer));
      }),
      command("bt_recorder_set", Runs::blocking, Remote::yes, args<nlohmann::json>("cfg"),
              [](State& s, nlohmann::json cfg) -> Reply {
                if (!s.trainer) return tw::fail("trainer database unavailable: the trainer was not started");
                return recorder_reply(bt::bt_recorder_set(s.trainer, cfg));
              }),
  };
}

}  // namespace tw::app
