/*
 * Keeps the live status of an analysis run current. `apply` folds each reported change into the
 * Live fields, `finish` stamps the end of the run, and `json` turns the result into the object
 * that is sent out. Each change alternative touches only its own fields. A phase switch therefore
 * resets `done` and `total` but leaves `current` and `moves_found` as they were until a later
 * change overwrites them.
 */
#include "analyzer/live.h"

namespace tw::analyzer {

nlohmann::json Live::json() const {
  return {{"run_id", run_id},
          {"state", state},
          {"phase", phase},
          {"done", done},
          {"total", total},
          {"current", current},
          {"moves_found", moves_found},
          {"waiting", waiting},
          {"started", started},
          {"finished", finished ? nlohmann::json(*finished) : nlohmann::json(nullptr)},
          {"error", error ? nlohmann::json(*error) : nlohmann::json(nullptr)},
          {"params", params}};
}

namespace {

// The usual overload-set helper: it inherits every lambda's call operator, so std::visit can pick
// one lambda per Change alternative.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Deduction guide so that Overload{...} takes its base types from the lambdas in the braced list.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// std::visit needs a lambda for every alternative of Change, so adding an alternative to the
// variant without one here does not compile.
void apply(Live& live, const Change& c) {
  std::visit(Overload{
                 [&](const change::BeginScan& x) {
                   live.phase = "scan";
                   // `total` and `done` are set together, so a progress fraction starts at 0 of
                   // the new phase's units.
                   live.total = x.coins;
                   live.done = 0;
                 },
                 [&](const change::CoinScanned& x) {
                   // One CoinScanned carries both the count of coins done and the running total of
                   // moves, so progress and the found counter move together.
                   live.done = x.done;
                   live.current = x.symbol;
                   live.moves_found = x.moves;
                 },
                 [&](const change::MovesFound& x) { live.moves_found = x.moves; },
                 [&](const change::BeginMoves& x) {
                   // Unlike a scan change, this leaves `moves_found` alone, so the count from the
                   // scan stays visible while moves are measured.
                   live.phase = "moves";
                   live.total = x.windows;
                   live.done = 0;
                 },
                 [&](const change::CoinMeasured& x) {
                   live.done = x.done;
                   live.current = x.symbol;
                 },
                 [&](const change::Progress& x) { live.done = x.done; },
                 [&](const change::RetryCoin& x) { live.current = x.symbol + " (again)"; },
                 [&](const change::Waiting& x) { live.waiting = x.on; },
             },
             c);
}

// On success both `state` and `phase` become "done". On failure `phase` is left where the run
// stopped, so the status shows which phase failed.
void finish(Live& live, int64_t now_ms, bool cancelled, const std::optional<std::string>& error) {
  live.finished = now_ms;
  // Cleared whatever the outcome, so a run that ends during a budget wait does not keep showing
  // `waiting`.
  live.waiting = false;
  if (!error) {
    live.state = "done";
    live.phase = "done";
    return;
  }
  // `cancelled` only matters when an error text is given; a cancelled run reported without an
  // error still reads "done".
  live.state = cancelled ? "cancelled" : "error";
  live.error = *error;
}

}  // namespace tw::analyzer
