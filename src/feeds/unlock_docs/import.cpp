// The import of the outside reader's answers: result files first (a schedule per coin), then review
// files (a verdict per coin).
#include "feeds/unlock_docs/docs.h"

#include "base/clock.h"
#include "feeds/host.h"
#include "feeds/unlock_docs/inbox.h"
#include "feeds/unlock_docs/schedule.h"
#include "feeds/unlock_docs/text.h"
#include "feeds/unlocks/unlocks.h"
#include "json/json.h"

#include <vector>

namespace tw::feeds::unlock_docs {

namespace {

namespace fs = std::filesystem;

// The entries of a folder, or nothing when it cannot be listed.
std::optional<std::vector<fs::path>> entries_of(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

// The coin an answer file speaks for: the upper-cased stem of a "*.json" name; nothing for other
// names; an empty text when the stem is not UTF-8.
std::optional<std::string> answer_coin(const fs::path& file) {
  const std::string name = file.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") return std::nullopt;
  const std::string stem = name.substr(0, dot);
  if (!valid_utf8(stem)) return std::string();
  return upper_ascii(stem);
}

void remove_file(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

}  // namespace

size_t Docs::import(Host& host, unlocks::Unlocks& calendar) {
  if (!folder_) return 0;
  std::lock_guard importing(import_mutex_);
  const std::optional<std::vector<fs::path>> results = entries_of(*folder_ / "results");
  if (!results) return 0;
  const int64_t now = host.clock().now_ms();
  size_t applied = 0;

  for (const fs::path& file : *results) {
    const std::optional<std::string> coin = answer_coin(file);
    // Links, FIFOs and folders are nobody's answer: left where they are, unread.
    if (!coin || !plain_file(file)) continue;
    Result<Schedule> schedule = [&]() -> Result<Schedule> {
      auto text = read_answer(file);
      if (!text) return std::unexpected(text.error());
      return schedule_from_text(*text);
    }();
    bool known = false;
    {
      std::lock_guard lock(state_mutex_);
      auto it = file_ticker(*coin) ? state_.coins.find(*coin) : state_.coins.end();
      known = it != state_.coins.end();
      if (known) {
        DocCoin& c = it->second;
        if (!schedule) {
          c.stage = "error";
          c.note = std::string(kUnreadableResult) + schedule.error().message;
        } else {
          std::vector<unlocks::Manual> list = to_unlocks(c, *schedule, now);
          // An approval was given to other dates.
          if (list != c.unlocks && c.status == "ok") c.status.clear();
          c.unlocks = std::move(list);
          auto [stage, note] = stage_of(*schedule, c.tge.has_value());
          c.stage = std::move(stage);
          c.note = std::move(note);
          c.schedule = std::move(*schedule);
          c.read_hash = c.hash;
          c.read_at = now;
        }
      }
    }
    remove_file(file);
    if (known) {
      remove_inbox(*folder_, *coin);
      ++applied;
    }
  }

  if (const std::optional<std::vector<fs::path>> reviews = entries_of(*folder_ / "reviews")) {
    for (const fs::path& file : *reviews) {
      const std::optional<std::string> coin = answer_coin(file);
      if (!coin || !plain_file(file)) continue;
      Result<Verdict> verdict = [&]() -> Result<Verdict> {
        auto text = read_answer(file);
        if (!text) return std::unexpected(text.error());
        return verdict_from_text(*text);
      }();
      remove_file(file);
      if (!verdict || !file_ticker(*coin)) continue;
      // Applied to the record in place, so that a review the user makes meanwhile is not undone.
      std::lock_guard lock(state_mutex_);
      auto it = state_.coins.find(*coin);
      if (it == state_.coins.end()) continue;
      DocCoin& c = it->second;
      if (verdict->tge) {
        const std::string typed = trim(*verdict->tge);
        if (parse_date(typed)) c.tge = typed;
      }
      if (c.schedule) {
        c.unlocks = to_unlocks(c, *c.schedule, now);
        auto [stage, note] = stage_of(*c.schedule, c.tge.has_value());
        c.stage = std::move(stage);
        c.note = std::move(note);
      }
      if (verdict->status.empty() || verdict->status == "ok" || verdict->status == "no") c.status = verdict->status;
      c.review_note = verdict->note;
      ++applied;
    }
  }

  if (applied > 0) {
    {
      std::lock_guard lock(state_mutex_);
      state_.last_read = now;
    }
    save(host);
    hand_to_calendar(host, calendar);
  }
  return applied;
}

void Docs::hand_to_calendar(Host& host, unlocks::Unlocks& calendar) {
  std::lock_guard lock(state_mutex_);
  calendar.set_docs(host, approved(state_.coins));
}

}  // namespace tw::feeds::unlock_docs
