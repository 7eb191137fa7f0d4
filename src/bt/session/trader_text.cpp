/*
 * Rewrites error texts before the trader sees them. Offline and network failures become short
 * fixed texts, and request addresses are removed. For a blind session not yet decided, dumped
 * venue answers, dates, long numbers and the coin's names are also hidden. disclosure_of reads the
 * blind flag and symbol under sessions_mutex, and trader_text applies the rules and tidies what is
 * left. for_trader logs the original message whenever the text changed.
 */
#include "bt/session/trader_text.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <regex>

#include "base/log.h"
#include "bt/session/state.h"

namespace tw::bt {

namespace {

constexpr const char* kLog = "tarnwick::bt";

// The venue a request address belongs to, told by its path (the hosts are configurable).
std::string venue_of(std::string_view text) {
  // The Bitunix futures path is tested first; the first venue whose path matches names the
  // failure.
  if (text.find("/api/v1/futures/") != std::string_view::npos) return "Bitunix";
  if (text.find("/fapi/") != std::string_view::npos || text.find("/futures/data/") != std::string_view::npos ||
      text.find("/api/v3/klines") != std::string_view::npos || text.find("/api/v3/ticker") != std::string_view::npos)
    return "Binance";
  if (text.find("/coins/") != std::string_view::npos || text.find("coingecko") != std::string_view::npos)
    return "CoinGecko";
  return "the history source";
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Every case-insensitive occurrence of `word` replaced by `with`.
void replace_word(std::string& text, std::string_view word, std::string_view with) {
  if (word.size() < 2) return;
  const std::string wanted = upper(word);
  std::string folded = upper(text);
  // text and folded get the same replacement, so their offsets stay aligned. The search resumes
  // after the inserted text, so a replacement that itself contains the word is not rescanned.
  // Words under two characters are left alone.
  for (size_t at = folded.find(wanted); at != std::string::npos; at = folded.find(wanted, at + with.size())) {
    text.replace(at, wanted.size(), with);
    folded.replace(at, wanted.size(), with);
  }
}

// The coin's names as a text may carry them: the symbol, and its base without the quote and size
// prefix (BTCUSDT, BTC; 1000PEPEUSDT, PEPE).
std::vector<std::string> coin_names(const std::string& symbol) {
  std::vector<std::string> names;
  if (symbol.empty()) return names;
  names.push_back(symbol);
  std::string base = upper(symbol);
  for (const char* quote : {"USDT", "USDC", "USD"})
    if (base.size() > std::string_view(quote).size() && base.ends_with(quote)) {
      base.resize(base.size() - std::string_view(quote).size());
      break;
    }
  for (const char* size : {"1000000", "1000"})
    if (base.size() > std::string_view(size).size() && base.starts_with(size)) {
      base.erase(0, std::string_view(size).size());
      break;
    }
  if (base != upper(symbol)) names.push_back(base);
  return names;
}

std::string tidy(std::string text) {
  static const std::regex spaces(R"( {2,})");
  static const std::regex empty_cause(R"(:\s*(:|$))");
  text = std::regex_replace(text, spaces, " ");
  // Removes colons left with nothing after them, up to three in a row. "fetch failed: " matches ":
  // " at the end and becomes "fetch failed".
  for (int i = 0; i < 3; ++i) text = std::regex_replace(text, empty_cause, "$1");
  while (!text.empty() && (text.back() == ' ' || text.back() == ':')) text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

}  // namespace

Disclosure disclosure_of(AppState& state, uint64_t session_id) {
  std::lock_guard lock(state.sessions_mutex);
  auto it = state.sessions.find(session_id);
  if (it == state.sessions.end()) return {};
  // Only a blind session not yet decided hides anything; an unknown id gives a default Disclosure.
  return {it->second.blind && !it->second.decided, it->second.symbol};
}

std::string trader_text(std::string_view text, const Disclosure& disclosure) {
  // Checked first, so an offline failure is never reported as a network one.
  if (text.find("offline mode") != std::string_view::npos) return "offline: this window is not stored";
  if (const size_t at = text.find("network error: "); at != std::string_view::npos) {
    const bool timed_out = text.find("timed out") != std::string_view::npos;
    return "Can't reach " + venue_of(text) + (timed_out ? ": timed out" : ": no connection");
  }
  static const std::regex address(R"((\b(GET|POST|PUT|DELETE) )?[a-z][a-z0-9+.-]*://[^\s,;]+)", std::regex::icase);
  std::string out = std::regex_replace(std::string(text), address, "");
  if (disclosure.blind) {
    // A dumped venue answer can hold prices and times: what failed is said before it.
    static const std::regex dump(R"(:\s*[\[{].*$)");
    static const std::regex date(R"(\d{4}-\d{2}-\d{2}([ T]\d{2}:\d{2}(:\d{2})?)?( UTC)?)");
    static const std::regex epoch(R"(\b\d{9,}\b)");
    // Everything from the first colon followed by [ or { to the end is dropped, so a JSON body
    // goes along with its cause.
    out = std::regex_replace(out, dump, "");
    out = std::regex_replace(out, date, "a hidden date");
    // Any number of nine or more digits counts as a time.
    out = std::regex_replace(out, epoch, "a hidden time");
    for (const auto& name : coin_names(disclosure.symbol)) replace_word(out, name, "the coin");
  }
  out = tidy(std::move(out));
  return out.empty() ? "the history source failed" : out;
}

Error for_trader(const Error& error, const Disclosure& disclosure) {
  std::string shown = trader_text(error.message, disclosure);
  // An unchanged text returns the error as it is, without logging. A changed one logs the original
  // and keeps the error code.
  if (shown == error.message) return error;
  TW_LOG_WARN(kLog, "trainer command failed: {}", error.message);
  return Error(std::move(shown), error.code);
}

}  // namespace tw::bt
