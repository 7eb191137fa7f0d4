// The reader of the process: created on first use (from what is stored) and never torn down; the
// functions behind "feeds_unlock_docs_get", "feeds_unlock_docs_stop" and "feeds_unlock_docs_review",
// which the remote dispatcher calls too; and the link that lets the calendar, which the reader builds
// on, read the approved unlocks and take in new answers. These read the database and the reader's
// folder: call them off the I/O workers.
#pragma once

#include "base/error.h"
#include "feeds/fwd.h"
#include "feeds/unlock_docs/docs.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tw::feeds::unlocks {
class UnlocksCell;
}

namespace tw::feeds::unlock_docs {

using Folder = std::function<std::optional<std::filesystem::path>()>;

class DocsCell {
 public:
  // `folder`: where the reader's files live, asked once at creation (the folder the hub set).
  explicit DocsCell(Folder folder);

  std::shared_ptr<Docs> get(const std::shared_ptr<Host>& host);
  std::shared_ptr<Docs> if_created() const;

 private:
  Folder folder_;
  std::once_flag once_;
  mutable std::mutex mutex_;
  std::shared_ptr<Docs> docs_;
};

// Lends the calendar cell the approved unlocks of the stored state at its creation and the import of
// `docs` before each of its snapshots.
void link_calendar(unlocks::UnlocksCell& calendar, DocsCell& docs);

// The live feed, the calendar and the reader first; then the import and the view.
nlohmann::json unlock_docs_get(Cells& cells, unlocks::UnlocksCell& calendar, DocsCell& docs,
                               const std::shared_ptr<Host>& host);
// Starts the scan `step` ("find"); answers its refusal, or the view.
Result<nlohmann::json> unlock_docs_run(Cells& cells, unlocks::UnlocksCell& calendar, DocsCell& docs,
                                       const std::shared_ptr<Host>& host, const std::string& step);
// Asks a running scan to stop (also when none runs), then answers the view.
nlohmann::json unlock_docs_stop(Cells& cells, unlocks::UnlocksCell& calendar, DocsCell& docs,
                                const std::shared_ptr<Host>& host);
// `review` must be an object with a string `coin` ("no coin"); `status`, `tge`, `add_url` and
// `drop_url` count when they are strings. Answers the review's failure, or the view.
Result<nlohmann::json> unlock_docs_review(Cells& cells, unlocks::UnlocksCell& calendar, DocsCell& docs,
                                          const std::shared_ptr<Host>& host, const nlohmann::json& review);

}  // namespace tw::feeds::unlock_docs

namespace tw::feeds::docs_cell {

// The process's reader, in the folder the hub set.
unlock_docs::DocsCell& D();

}  // namespace tw::feeds::docs_cell
