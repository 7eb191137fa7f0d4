#include "app/command_groups.h"

namespace tw::app {

std::vector<Command> chart_commands() { return {}; }

}  // namespace tw::app
