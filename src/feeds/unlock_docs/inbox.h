// The files exchanged with the outside reader: one Markdown inbox file per coin (and the project's
// whitepaper PDF when no page was usable) for it to read, and its answer files read back. Only a
// ticker of 1 to 20 capital letters and digits ever names a file, and no answer file larger than
// 1 MiB is read.
#pragma once

#include "base/error.h"
#include "feeds/unlock_docs/records.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::feeds::unlock_docs {

inline constexpr uint64_t kMaxAnswerBytes = 1 << 20;

using KeptPage = std::pair<Page, std::string>;  // a kept page and its focused text

// ^[A-Z0-9]{1,20}$
bool file_ticker(std::string_view coin);

// The inbox Markdown text of a coin at `now`. Page texts and titles cannot end their block or fake a
// header line: "<page" and "</page>" in them begin with "&lt;", control characters other than tab
// and line feed are dropped, and a single-line value (name, launch date, address, title) loses its
// line breaks too.
std::string inbox_text(const DocCoin& coin, const std::vector<KeptPage>& pages, bool with_pdf, int64_t now);

// Writes "{coin}.pdf" (when `pdf` is not empty) and "{coin}.md" into the folder's `inbox`, replacing
// older ones; fails with the system's text, or when there is no folder or the ticker cannot name a file.
Result<void> write_inbox(const std::optional<std::filesystem::path>& folder, const DocCoin& coin,
                         const std::vector<KeptPage>& pages, std::string_view pdf, int64_t now);

inline constexpr std::string_view kNotAFile = "not a regular file";

// The whole file as text; larger than 1 MiB is refused ("larger than 1 MiB"), and so is anything
// but a regular file, a symbolic link included (kNotAFile). Never blocks on a FIFO.
Result<std::string> read_answer(const std::filesystem::path& file);
// A regular file itself, not a link to one.
bool plain_file(const std::filesystem::path& file);

// Deletes the coin's "{coin}.md" and "{coin}.pdf" from the inbox; failures are ignored.
void remove_inbox(const std::filesystem::path& folder, std::string_view coin);

}  // namespace tw::feeds::unlock_docs
