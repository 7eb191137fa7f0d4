#include "feeds/emit.h"

#include "feeds/host.h"
#include "json/json.h"

namespace tw::feeds {

// Nothing listens to a bus of feed events inside the process, so there is none: the sink is the only
// road out.
void emit_feed(Host& host, std::string_view kind, const nlohmann::json& ev) {
  host.emit("feed", nlohmann::json{{"ev", ev}, {"kind", kind}});
}

}  // namespace tw::feeds
