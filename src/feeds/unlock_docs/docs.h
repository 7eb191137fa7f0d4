// The unlock-document reader's state: one record per coin the scan has looked at, stored whole under
// "unlocks_docs" after each change; the progress of the running scan, announced with "unlock_docs" {};
// the view the reader dialog shows; the import of the outside reader's answer files; and the user's
// review of one coin.
//
// Locks: the state lock guards `coins`, `last_find` and `last_read`; the progress lock only the
// progress record and is never taken while the state lock is held. Imports and saves each run one
// at a time, under locks of their own taken before the state lock. The state lock comes before the
// calendar's: the approved unlocks are handed to it with the state lock held. Events go out after
// the locks are released, but for the calendar's own "unlocks".
//
// The reader's files live in its folder (its `inbox`, `results` and `reviews`); without a folder it
// touches no file.
#pragma once

#include "base/error.h"
#include "feeds/fwd.h"
#include "feeds/unlock_docs/records.h"
#include "feeds/unlocks/match.h"
#include "json/json.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tw::feeds::unlocks {
class Unlocks;
}

namespace tw::feeds::unlock_docs {

// The stored state with the unlocks of every coin that has a schedule worked out afresh at `now`;
// nothing stored, or a value that cannot be read, gives an empty state.
DocsState load_state(Host& host);

// The user's changes to one coin; an absent field changes nothing.
struct Review {
  std::string coin;
  std::optional<std::string> status;
  std::optional<std::string> tge;
  std::optional<std::string> add_url;
  std::optional<std::string> drop_url;
};

// The number of "*.md" entries of the inbox (0 when it cannot be listed).
uint64_t inbox_count(const std::optional<std::filesystem::path>& folder);

inline constexpr std::string_view kPageAddedNote = "page added: run Find docs again";
inline constexpr std::string_view kUnreadableResult = "the result file could not be read: ";
inline constexpr size_t kUpcomingRows = 12;
inline constexpr size_t kMaxUrlChars = 2048;

class Docs {
 public:
  Docs(DocsState state, std::optional<std::filesystem::path> folder);
  // From what is stored; the initial progress, both flags false. Starts no task.
  static std::shared_ptr<Docs> create(Host& host, std::optional<std::filesystem::path> folder);

  const std::optional<std::filesystem::path>& folder() const { return folder_; }

  // Runs `fn` on the state with the state lock held.
  template <class F>
  auto with_state(F&& fn) {
    std::lock_guard lock(state_mutex_);
    return fn(state_);
  }

  // Stores `last_find`, `last_read` and `coins` under "unlocks_docs" (a failed write is not reported).
  void save(Host& host);

  nlohmann::json progress() const;
  // Replaces the progress record {phase, done, total, coin, note}, then emits "unlock_docs" {} unless
  // `announce` is false (the caller emits once more of its state has changed).
  void set_progress(Host& host, std::string phase, uint64_t done, uint64_t total, std::string coin, std::string note,
                    bool announce = true);

  std::atomic<bool>& busy() { return busy_; }
  std::atomic<bool>& stop() { return stop_; }

  // {running, progress, last_find, last_read, inbox, folder, coins}: one row per coin, priced from
  // `prices` where a perpetual matches.
  nlohmann::json view(const unlocks::Ticks& prices, int64_t now);

  // Takes in the outside reader's result and review files, deletes what it consumed and, when any
  // file was applied, stores the state and hands the approved unlocks to the calendar. Answers the
  // number of files applied.
  size_t import(Host& host, unlocks::Unlocks& calendar);

  // Applies the review, stores the state, hands the approved unlocks to the calendar and emits
  // "unlock_docs" {}; a failure ends it at once with its message, nothing stored or emitted.
  Result<void> review(Host& host, unlocks::Unlocks& calendar, const Review& review);

 private:
  void hand_to_calendar(Host& host, unlocks::Unlocks& calendar);
  size_t import_results(Host& host, const std::filesystem::path& folder);
  size_t import_reviews(Host& host, const std::filesystem::path& folder);
  Result<void> apply(Host& host, const Review& review);

  const std::optional<std::filesystem::path> folder_;
  // One import at a time, so that two callers never apply, or fail to read, the same answer file;
  // one save at a time, so that an older text never overwrites a newer one. Both come before the
  // state lock.
  std::mutex import_mutex_;
  std::mutex save_mutex_;
  std::mutex state_mutex_;
  DocsState state_;
  mutable std::mutex progress_mutex_;
  nlohmann::json progress_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> stop_{false};
};

}  // namespace tw::feeds::unlock_docs
