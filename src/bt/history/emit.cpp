/*
 * Turns the trainer's typed progress and recorder records into the JSON payloads that bt_emit
 * sends, and builds the progress callback the ingest calls. Optional fields become JSON null
 * rather than being left out.
 */
#include "bt/history/emit.h"

namespace tw::bt {

nlohmann::json to_payload(const Progress& p) { return {{"label", p.label}, {"done", p.done}, {"total", p.total}}; }

nlohmann::json to_payload(const PackProgress& p) {
  auto mode = [](const PackModeProgress& m) {
    return nlohmann::json{{"target", m.target},
                          {"downloaded", m.downloaded},
                          {"end", m.end ? nlohmann::json(*m.end) : nlohmann::json(nullptr)}};
  };
  return {{"running", p.running},
          {"majors", mode(p.majors)},
          {"shitcoins", mode(p.shitcoins)},
          {"failures", p.failures},
          {"last_error", p.last_error ? nlohmann::json(*p.last_error) : nlohmann::json(nullptr)}};
}

nlohmann::json to_payload(const CycleOutcome& outcome) {
  // A cycle that ran is wrapped as {"Ok": {...}}; otherwise the variant holds an Error, sent as
  // {"Err": message}.
  if (const auto* report = std::get_if<recorder::CycleReport>(&outcome)) {
    return {{"Ok",
             {{"started_ms", report->started_ms},
              {"finished_ms", report->finished_ms},
              {"eligible", report->eligible},
              {"written", report->written},
              {"failed", report->failed}}}};
  }
  return {{"Err", std::get<Error>(outcome).message}};
}

nlohmann::json to_payload(const CycleCounts& counts) { return nlohmann::json::array({counts.first, counts.second}); }

std::function<void(int64_t, int64_t)> emit_progress(Emitter emitter, std::string label) {
  // The emitter and label are moved into the closure, so the returned function keeps working after
  // the caller's copies are gone.
  return [emitter = std::move(emitter), label = std::move(label)](int64_t done, int64_t total) {
    bt_emit(emitter, "bt-fetch-progress", Progress{label, done, total});
  };
}

Result<void> tolerate_offline(const std::optional<Error>& error) {
  // rfind at position 0 checks only for a prefix: "offline mode: not fetching CoinGecko" is
  // tolerated, but a text containing "offline mode" further in is returned as an error.
  if (!error || error->message.rfind("offline mode", 0) == 0) return {};
  return std::unexpected(*error);
}

}  // namespace tw::bt
