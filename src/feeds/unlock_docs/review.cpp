// The user's review of one coin from the reader dialog.
#include "feeds/unlock_docs/docs.h"

#include "base/clock.h"
#include "feeds/host.h"
#include "feeds/unlock_docs/schedule.h"
#include "feeds/unlock_docs/sites.h"
#include "feeds/unlock_docs/text.h"
#include "json/json.h"
#include "net/web_url.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>

namespace tw::feeds::unlock_docs {

namespace {

// The scheme an address begins with ("ftp" of "ftp://..."), lower-cased; empty when it has none.
std::string scheme_of(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(text[0])) return {};
  for (char c : text.substr(0, colon))
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  return lower_ascii(text.substr(0, colon));
}

// The checks a page the user adds must pass; nothing when it may be added.
std::optional<std::string> refused_page(const std::string& text) {
  // The length is checked before parsing, so an overlong address gets its own message rather than
  // a parse failure.
  if (char_count(text) > kMaxUrlChars) return "that address is too long (at most 2,048 characters)";
  const std::optional<std::string> written = net::web_url(text);
  if (!written) {
    const std::string scheme = scheme_of(text);
    if (!scheme.empty() && scheme != "http" && scheme != "https")
      return "only web pages can be added";
    return "that is not a web address";
  }
  auto u = boost::urls::parse_uri(*written);
  if (!u || u->encoded_host().empty()) return "that is not a web address";
  // The host is lower-cased before the blocked check, so a mixed-case host matches the same as its
  // lower-case form.
  if (blocked(lower_ascii(u->encoded_host())))
    return "that site is a third-party data provider (its terms do not allow reading it this way); add the project's own page";
  return std::nullopt;
}

// Stages that a newly added page moves back to "queued"; a coin at any other stage, such as
// "docs", keeps its stage.
constexpr std::array<std::string_view, 5> kRequeued = {"error", "full", "none", "no_docs", "no_links"};

}  // namespace

// Changes are applied under state_mutex_ in this order: status, launch date, added page, dropped
// page. A refusal returns at once, but changes already made by the same review stay in memory. For
// example, a valid status followed by a bad date leaves the status set. Nothing is saved or
// announced here.
Result<void> Docs::apply(Host& host, const Review& r) {
  std::lock_guard lock(state_mutex_);
  auto it = state_.coins.find(r.coin);
  if (it == state_.coins.end()) return fail("no such coin in the list");
  DocCoin& c = it->second;
  if (r.status) {
    // Only "", "ok" and "no" pass, compared exactly, so "OK" is refused; any accepted status also
    // clears review_note.
    if (!r.status->empty() && *r.status != "ok" && *r.status != "no") return fail("bad status");
    c.status = *r.status;
    c.review_note.clear();
  }
  if (r.tge) {
    const std::string typed = trim(*r.tge);
    // A blank date trims to empty and removes the launch date.
    if (typed.empty()) {
      c.tge.reset();
    } else {
      if (!parse_date(typed)) return fail("the date should look like 2025-03-14");
      c.tge = typed;
    }
    // With a schedule, the unlocks are worked out again from the new date at the host clock's
    // time, and the stage and note are derived again. Without a schedule, the unlocks are emptied
    // and the stage is left as it was.
    if (c.schedule) {
      c.unlocks = to_unlocks(c, *c.schedule, host.clock().now_ms());
      auto [stage, note] = stage_of(*c.schedule, c.tge.has_value());
      c.stage = std::move(stage);
      c.note = std::move(note);
    } else {
      c.unlocks.clear();
    }
  }
  if (r.add_url) {
    const std::string typed = trim(*r.add_url);
    if (auto refusal = refused_page(typed)) return fail(*refusal);
    // The trimmed text is kept as typed, not in web_url's form, and text already listed is not
    // added twice.
    if (std::find(c.user_urls.begin(), c.user_urls.end(), typed) == c.user_urls.end()) c.user_urls.push_back(typed);
    if (std::find(kRequeued.begin(), kRequeued.end(), c.stage) != kRequeued.end()) {
      c.stage = "queued";
      c.note = std::string(kPageAddedNote);
    }
  }
  // The drop is compared exactly and not trimmed; a URL not in the list changes nothing.
  if (r.drop_url) std::erase(c.user_urls, *r.drop_url);
  return {};
}

Result<void> Docs::review(Host& host, unlocks::Unlocks& calendar, const Review& r) {
  // Saving, handing to the calendar and announcing happen only after the whole review applied; a
  // refused review leaves the store and the calendar untouched.
  if (auto applied = apply(host, r); !applied) return applied;
  save(host);
  hand_to_calendar(host, calendar);
  host.emit("unlock_docs", nlohmann::json::object());
  return {};
}

}  // namespace tw::feeds::unlock_docs
