/*
 * Writes a Markdown file per coin, and optionally the project's PDF, into an inbox folder for an
 * outside reader, and reads that reader's answer files back. inbox_text builds the Markdown from
 * the coin's fields and kept pages, passing each outside string through clean or block_text so it
 * stays inside its line or page block. write_inbox checks the folder and the ticker before
 * creating any file. read_answer opens an answer without following links or blocking, checks the
 * opened file's type and size, then reads it whole; remove_inbox clears a coin's inbox files.
 */
#include "feeds/unlock_docs/inbox.h"
#include "base/os_io.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tw::feeds::unlock_docs {

namespace {

namespace fs = std::filesystem;

// Bytes from 0x80 up pass, so multi-byte UTF-8 text is kept whole.
bool control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Drops control characters; `keep_lines` keeps tab and line feed.
std::string clean(std::string_view s, bool keep_lines) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (control(c) && !(keep_lines && (c == '\t' || c == '\n'))) continue;
    out += ch;
  }
  return out;
}

// Whether the '<' at i starts "<page" or "</page", in any letter case; only a prefix is checked,
// so "<pages" and "<PAGE>" count too.
bool page_tag_at(std::string_view s, size_t i) {
  auto word = [&](size_t at) {
    // Too few bytes left for the four letters means no tag, and no read past the end.
    if (s.size() < at + 4) return false;
    for (size_t k = 0; k < 4; ++k) {
      char c = s[at + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != "page"[k]) return false;
    }
    return true;
  };
  return word(i + 1) || (i + 1 < s.size() && s[i + 1] == '/' && word(i + 2));
}

// A text inside a page block: no "<page" or "</page>" of its own.
std::string block_text(std::string_view s, bool keep_lines) {
  // Control bytes are removed before scanning, so a control byte between '<' and "page" cannot
  // hide a tag that would form once it is dropped.
  const std::string cleaned = clean(s, keep_lines);
  std::string out;
  out.reserve(cleaned.size());
  for (size_t i = 0; i < cleaned.size(); ++i) {
    // Only the '<' is replaced: "</page>" becomes "&lt;/page>".
    if (cleaned[i] == '<' && page_tag_at(cleaned, i)) out += "&lt;";
    else out += cleaned[i];
  }
  return out;
}

// Rounds to the nearest whole number: 123456789.6 gives "123456790".
std::string no_decimals(double v) { return fmt::format("{:.0f}", v); }

std::string utc_day(int64_t now) {
  using namespace std::chrono;
  // Flooring to days gives the UTC date of the millisecond count, also before 1970; 5 s past
  // midnight is still that day.
  const year_month_day d{floor<days>(sys_time<milliseconds>(milliseconds(now)))};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

using base::os_error;

Result<void> write_file(const fs::path& file, std::string_view bytes) {
  // O_TRUNC lets a new inbox file replace an older one of the same name.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error(errno));
  if (!base::write_all(fd, bytes)) {
    // errno is saved first because close may change it.
    const int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  // A failing close is reported, since a write error may show only there.
  if (::close(fd) != 0) return fail(os_error(errno));
  return {};
}

}  // namespace

bool file_ticker(std::string_view coin) {
  // Only 1 to 20 capital letters and digits, so no separator, dot or space can reach a path built
  // from the ticker.
  if (coin.empty() || coin.size() > 20) return false;
  for (char c : coin)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::string inbox_text(const DocCoin& coin, const std::vector<KeptPage>& pages, bool with_pdf, int64_t now) {
  // Single-line cleaning: a newline in the name cannot start a separate header line.
  const std::string name = clean(coin.name, false);
  std::string out;
  out += "# " + name + " (" + coin.coin + ")\n\n";
  out += "coin: " + coin.coin + "\n";
  out += "name: " + name + "\n";
  out += "coingecko_circulating_supply: " + no_decimals(coin.circ) + "\n";
  out += "coingecko_total_supply: " + no_decimals(coin.total) + "\n";
  out += "today: " + utc_day(now) + "\n";
  // Tells the reader where to write its answer, relative to the inbox folder.
  out += "result_file: ../results/" + coin.coin + ".json\n";
  if (coin.tge) out += "launch_date_typed_by_user: " + clean(*coin.tge, false) + "\n";
  if (with_pdf)
    out += "\nNo web page had the schedule. Read the project's whitepaper: " + coin.coin + ".pdf (in this folder), from " +
           clean(coin.pdf, false) + "\n";
  for (const auto& [page, text] : pages) {
    std::string title = block_text(page.title, false);
    // A double quote would end the attribute value: the title swaps it for an apostrophe, and the
    // URL below for %22.
    for (char& c : title)
      if (c == '"') c = '\'';
    std::string url;
    for (char c : clean(page.url, false)) url += c == '"' ? std::string("%22") : std::string(1, c);
    out += "\n<page url=\"" + url + "\" title=\"" + title + "\">\n";
    // The body keeps tab and line feed, unlike the header values.
    out += block_text(text, true) + "\n";
    out += "</page>\n";
  }
  return out;
}

Result<void> write_inbox(const std::optional<fs::path>& folder, const DocCoin& coin, const std::vector<KeptPage>& pages,
                         std::string_view pdf, int64_t now) {
  // All checks run before any file is touched. The PDF is written first, and if it fails no
  // Markdown is written.
  if (!folder) return fail("the reader has no folder");
  if (!file_ticker(coin.coin)) return fail("the ticker " + coin.coin + " cannot name a file");
  const fs::path inbox = *folder / "inbox";
  std::error_code ec;
  // A plain file standing at the inbox path makes this fail with the system's message.
  fs::create_directories(inbox, ec);
  if (ec) return fail(ec.message());
  if (!pdf.empty())
    if (auto w = write_file(inbox / (coin.coin + ".pdf"), pdf); !w) return w;
  return write_file(inbox / (coin.coin + ".md"), inbox_text(coin, pages, !pdf.empty(), now));
}

bool plain_file(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::string> read_answer(const fs::path& file) {
  // The results folder is open to other programs: a link planted there is not followed, and a FIFO
  // or device is neither waited on (the open would block until a writer came) nor read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // O_NOFOLLOW on a link fails with ELOOP, reported as kNotAFile like other files that are not
  // regular.
  if (fd < 0) return fail(errno == ELOOP ? std::string(kNotAFile) : os_error(errno));
  struct stat st {};
  // fstat looks at the file already opened, so the type and size checked belong to what will be
  // read.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(std::string(kNotAFile));
  }
  // Exactly kMaxAnswerBytes is allowed; one byte more is refused before any read.
  if (static_cast<uint64_t>(st.st_size) > kMaxAnswerBytes) {
    ::close(fd);
    return fail("larger than 1 MiB");
  }
  std::string out;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read cut short by a signal is retried.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    if (out.size() > kMaxAnswerBytes) {  // grew while being read
      ::close(fd);
      return fail("larger than 1 MiB");
    }
  }
  ::close(fd);
  return out;
}

void remove_inbox(const fs::path& folder, std::string_view coin) {
  // The same ticker rule as for writing, so a bad name never becomes a path; errors from remove
  // are ignored.
  if (!file_ticker(coin)) return;
  std::error_code ec;
  fs::remove(folder / "inbox" / (std::string(coin) + ".md"), ec);
  fs::remove(folder / "inbox" / (std::string(coin) + ".pdf"), ec);
}

}  // namespace tw::feeds::unlock_docs
