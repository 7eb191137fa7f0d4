#include "ipc/args.h"
#include "json/json.h"

namespace tw::base {

Read<aggregate::SignalConfig> ArgType<aggregate::SignalConfig>::read(const nlohmann::json& v) {
  auto cfg = aggregate::signal_config_from_json(v, aggregate::MissingKeys::refuse);
  if (cfg) return *cfg;
  // The argument error already names `cfg`; the reader's own prefix would say it twice.
  constexpr std::string_view kPrefix = "invalid signal configuration: ";
  std::string reason = std::move(cfg.error().message);
  if (reason.starts_with(kPrefix)) reason.erase(0, kPrefix.size());
  return std::unexpected(std::move(reason));
}

}  // namespace tw::base
