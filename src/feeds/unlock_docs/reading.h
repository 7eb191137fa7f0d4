// Page reading and scoring for the unlock-document reader's crawler: the links of a project page
// with their texts, a page's title and plain text, how much a text talks about vesting and unlocks,
// the passages of a long text around the words that matter, and how promising a link looks. Pure
// functions of their inputs, on any thread; none of them fails (broken HTML is read as it comes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::feeds::unlock_docs {

struct PageLink {
  std::string url;   // resolved against the page's address, without its fragment
  std::string text;  // the anchor's text, at most 200 characters
};

// Every http or https link of `<a href=...>` anchors in document order, duplicates included.
std::vector<PageLink> page_links(std::string_view html, std::string_view base_url);

struct PageText {
  std::string title;
  std::string text;  // lines joined by "\n", white space runs as one space, no empty lines
};

// The title, and the text with scripts, styles, navigation, footers and the like removed, blocks as
// lines and table cells joined by " | ".
PageText page_text(std::string_view html);

// 0 to 144: how much the text talks about vesting, cliffs and unlocks; 0 unless it names one of
// them and holds a "%" or "allocation".
int32_t relevance(std::string_view text);

// The whole text when it is at most 30,000 bytes; else the lines within 15 of a line naming vesting,
// cliffs, unlocks, allocation, supply or a "%", gaps marked "…", at most 30,000 characters.
std::string focus(std::string_view text);

inline constexpr size_t kFocusBytes = 30'000;
inline constexpr size_t kLinkTextChars = 200;

// 0 to 47: how promising a link looks by its address and text.
int32_t link_score(std::string_view url, std::string_view link_text);

// 8 when the link is about the coin's token (its text says "$TICKER", or a path segment is "token",
// "tokens", "the-token", "economics" or "token-overview"), else 0.
int32_t coin_link_bonus(std::string_view url, std::string_view link_text, std::string_view ticker);

}  // namespace tw::feeds::unlock_docs
