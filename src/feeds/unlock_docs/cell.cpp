/*
 * Keeps the process's unlock-document reader in a DocsCell that builds it once, and runs each
 * command along one path. Each command makes sure the market cell exists, takes the calendar's
 * snapshot and gets the reader, in an order that differs only for review. It then does its own
 * step: nothing, start a scan, raise the stop flag, or apply a review. It answers through
 * `answer`, which imports new answers and renders the view at the host clock's current time with
 * the market's prices. link_calendar gives the calendar two callbacks: one reads approved unlocks
 * from stored state, the other imports through the reader.
 */
#include "feeds/unlock_docs/cell.h"

#include "base/clock.h"
#include "feeds/feeds.h"
#include "feeds/host.h"
#include "feeds/unlock_docs.h"
#include "feeds/unlock_docs/scan.h"
#include "feeds/unlock_docs/schedule.h"
#include "feeds/unlocks/calendar.h"
#include "feeds/unlocks/cell.h"
#include "json/json.h"

namespace tw::feeds::unlock_docs {

namespace {

using nlohmann::json;

// The import runs before the view so the answer already shows results that arrived since the last
// command; prices come from the market cell's ticks, not from the calendar.
json answer(Cells& cells, Docs& docs, const std::shared_ptr<Host>& host, unlocks::Unlocks& u) {
  docs.import(*host, u);
  const unlocks::Ticks prices = unlocks::ticks(*cells.market(host));
  return docs.view(prices, host->clock().now_ms());
}

// A missing key and a non-string value both give nullopt, which the review treats as not given:
// {"status": 1} leaves the stored status as it was.
std::optional<std::string> text_member(const json& review, const char* key) {
  auto it = review.find(key);
  if (it == review.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

DocsCell::DocsCell(Folder folder) : folder_(std::move(folder)) {}

// call_once runs Docs::create exactly once even with concurrent first callers, who block until it
// finishes. The mutex still guards docs_ because if_created reads it without going through
// call_once. The folder callback is asked only at that creation, and an empty Folder passes
// nullopt.
std::shared_ptr<Docs> DocsCell::get(const std::shared_ptr<Host>& host) {
  std::call_once(once_, [&] {
    auto made = Docs::create(*host, folder_ ? folder_() : std::nullopt);
    std::lock_guard lock(mutex_);
    docs_ = std::move(made);
  });
  std::lock_guard lock(mutex_);
  return docs_;
}

// Null until some get has run, so callers can look without forcing the reader into existence.
std::shared_ptr<Docs> DocsCell::if_created() const {
  std::lock_guard lock(mutex_);
  return docs_;
}

void link_calendar(unlocks::UnlocksCell& calendar, DocsCell& docs) {
  unlocks::DocsLink link;
  // Reads the stored state through load_state, not through the reader, so the calendar can be
  // built while the reader does not exist yet.
  link.approved = [](Host& host) { return approved(load_state(host).coins); };
  // Captures `docs` by reference: the DocsCell must outlive every use of this link, and the first
  // import creates the reader.
  link.import = [&docs](const std::shared_ptr<Host>& host, unlocks::Unlocks& u) { docs.get(host)->import(*host, u); };
  calendar.link_docs(std::move(link));
}

json unlock_docs_get(Cells& cells, unlocks::UnlocksCell& calendar, DocsCell& docs, const std::shared_ptr<Host>& host) {
  // Called only to make the live feed exist before the calendar and the reader; its result is not
  // needed here.
  cells.market(host);
  auto u = calendar.get(cells, host);
  auto d = docs.get(host);
  return answer(cells, *d, host, *u);
}

Result<json> unlock_docs_run(Cells& cells, unlocks::UnlocksCell& calendar, DocsCell& docs, const std::shared_ptr<Host>& host,
                             const std::string& step) {
  Scan scan;
  scan.host = host;
  scan.market = cells.market(host);
  scan.calendar = calendar.get(cells, host);
  scan.docs = docs.get(host);
  // A failed client setup does not refuse the command here; the error is stored as the scan's
  // client and travels with the scan into run.
  if (auto client = http::C::shared(); client)
    scan.client = *client;
  else
    scan.client = std::unexpected("the reader's HTTP client could not be set up: " + client.error().message);
  scan.gecko_base = gecko_base();
  // The shared pointers are copied out before `scan` is moved into run, which leaves `scan`
  // unusable for the answer.
  auto d = scan.docs;
  auto u = scan.calendar;
  if (auto started = run(std::move(scan), step); !started) return std::unexpected(started.error());
  return answer(cells, *d, host, *u);
}

json unlock_docs_stop(Cells& cells, unlocks::UnlocksCell& calendar, DocsCell& docs, const std::shared_ptr<Host>& host) {
  cells.market(host);
  auto u = calendar.get(cells, host);
  auto d = docs.get(host);
  d->stop().store(true);
  return answer(cells, *d, host, *u);
}

Result<json> unlock_docs_review(Cells& cells, unlocks::UnlocksCell& calendar, DocsCell& docs,
                                const std::shared_ptr<Host>& host, const json& review) {
  // `contains` is checked before indexing because operator[] on a const json with a missing key is
  // not allowed; null, a bare string, a numeric coin and an empty object all end here with "no
  // coin".
  if (!review.is_object() || !review.contains("coin") || !review["coin"].is_string()) return fail("no coin");
  Review r;
  r.coin = review["coin"].get<std::string>();
  r.status = text_member(review, "status");
  r.tge = text_member(review, "tge");
  r.add_url = text_member(review, "add_url");
  r.drop_url = text_member(review, "drop_url");
  // Here the reader is fetched before the market and the calendar, unlike in the other commands.
  auto d = docs.get(host);
  cells.market(host);
  auto u = calendar.get(cells, host);
  if (auto done = d->review(*host, *u, r); !done) return std::unexpected(done.error());
  return answer(cells, *d, host, *u);
}

}  // namespace tw::feeds::unlock_docs

namespace tw::feeds::docs_cell {

// A function-local static: built on the first call, with thread-safe initialisation, over the
// folder given by unlock_docs::dir.
unlock_docs::DocsCell& D() {
  static unlock_docs::DocsCell cell(unlock_docs::dir);
  return cell;
}

}  // namespace tw::feeds::docs_cell
