#include "bt/state.h"

#include "base/log.h"
#include "bt/schema.h"

namespace tw::bt {

namespace {
constexpr const char* kLog = "tarnwick::bt";
}

std::filesystem::path db_path(const std::filesystem::path& data_dir, const char* env_value) {
  if (env_value && *env_value) return std::filesystem::path(env_value);
  return data_dir / "backtest.sqlite";
}

std::shared_ptr<AppState> init(const InitConfig& config) {
  auto state = std::make_shared<AppState>();
  state->db_path = db_path(config.data_dir, config.env_db_path);
  auto conn = db::open(state->db_path);
  if (!conn) {
    state->db_error = conn.error().message;
    TW_LOG_ERROR(kLog, "trainer database {} could not be opened: {}; the trainer runs without it",
                 state->db_path.string(), state->db_error);
    return state;
  }
  state->db = std::make_shared<db::Shared>(std::move(*conn));
  TW_LOG_INFO(kLog, "trainer database: {}", state->db_path.string());
  return state;
}

}  // namespace tw::bt
