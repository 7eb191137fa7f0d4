/*
 * Decodes UTF-8 one scalar value at a time and builds the text helpers on that. valid_utf8, trim
 * and first_chars step with decode and treat an undecodable byte as one unit. html_text runs its
 * input through breaks_as_lines, a tag-dropping pass and unescape, then uses lines_of and trim to
 * collapse blank lines. split_title reuses lines_of, trim and first_chars.
 */
#include "feeds/news/text.h"

#include <cstdint>
#include <optional>

namespace tw::feeds::news {

namespace {

// One decoded scalar value and its length in bytes; nothing for an ill-formed sequence.
struct Decoded {
  char32_t cp;
  size_t len;
};

// Requires i < s.size(). Lead bytes C0, C1 and F5 to FF, stray continuation bytes, and sequences
// cut off by the end of the text are refused. min rejects overlong forms such as C0 AF. Example:
// E2 82 AC builds 0x2, then 0x82, then 0x20AC, with length 3.
std::optional<Decoded> decode(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return Decoded{c, 1};
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + len > s.size()) return std::nullopt;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, len};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Returns -1 for a non-hex character or for a digit not below the radix: 'a' gives 10, which radix
// 10 refuses.
int digit_of(char c, int radix) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d < radix ? d : -1;
}

// "#65", "#x42", "#X43" (an optional "+" before the digits) as a scalar value.
std::optional<char32_t> numeric(std::string_view name) {
  // The size check guarantees a character after '#', so name[0] is readable. After "x" the view
  // may be empty, and the following checks handle that.
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  name.remove_prefix(1);
  int radix = 10;
  if (name[0] == 'x' || name[0] == 'X') {
    radix = 16;
    name.remove_prefix(1);
  }
  if (!name.empty() && name[0] == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : name) {
    const int d = digit_of(c, radix);
    if (d < 0) return std::nullopt;
    v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    // Checking after every digit stops the loop before uint64_t can overflow, however many digits
    // there are. Leading zeros pass.
    if (v > 0x10FFFF) return std::nullopt;
  }
  if (v >= 0xD800 && v <= 0xDFFF) return std::nullopt;
  return static_cast<char32_t>(v);
}

std::optional<std::string_view> named(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (name == "nbsp") return " ";
  return std::nullopt;
}

// "<br/>", "<br>" and "<br />" as line feeds, in one pass: replacing in place moves the rest of the
// text once per break, which a page of many breaks turns into minutes.
std::string breaks_as_lines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '<') {
      const std::string_view rest = s.substr(i);
      size_t len = 0;
      // The three forms differ at their fourth byte, so at most one of them matches. Only
      // lower-case "br" is recognised.
      for (std::string_view form : {std::string_view("<br/>"), std::string_view("<br>"), std::string_view("<br />")})
        if (rest.starts_with(form)) len = form.size();
      if (len > 0) {
        out += '\n';
        i += len;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

}  // namespace

// Text between '&'s is copied in bulk. At a failed reference only the '&' is emitted and scanning
// resumes just after it, so "&&amp;" gives "&&". Replacements go to out and are never scanned
// again.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(i, amp - i));
    // Only a ';' within 10 bytes can end an entity, so the search stops there (searching on to the
    // end for every '&' of a text without ';' costs a pass per '&').
    const size_t near = text.substr(amp + 1, 10).find(';');
    const size_t semi = near == std::string_view::npos ? std::string_view::npos : amp + 1 + near;
    // The name must be 1 to 9 bytes. A semi - amp of 1 is "&;", and the 10-byte window already
    // caps the upper bound, so "&#000000065;" stays literal.
    if (semi != std::string_view::npos && semi - amp <= 10 && semi - amp >= 2) {
      const std::string_view name = text.substr(amp + 1, semi - amp - 1);
      if (auto n = named(name)) {
        out.append(*n);
        i = semi + 1;
        continue;
      }
      if (auto cp = numeric(name)) {
        append_utf8(out, *cp);
        i = semi + 1;
        continue;
      }
    }
    out += '&';
    i = amp + 1;
  }
  if (i < text.size()) out.append(text.substr(i));
  return out;
}

// Tags are dropped before unescaping, so "&lt;b&gt;" survives as "<b>". Any '<' opens a tag that
// lasts until the next '>', so an unclosed tag swallows the rest of the text, while a lone '>' is
// kept.
std::string html_text(std::string_view html) {
  const std::string s = breaks_as_lines(html);
  std::string bare;
  bare.reserve(s.size());
  bool in_tag = false;
  for (char c : s) {
    if (in_tag) {
      if (c == '>') in_tag = false;
    } else if (c == '<') {
      in_tag = true;
    } else {
      bare += c;
    }
  }
  const std::string plain = unescape(bare);
  std::string out;
  bool pending_blank = false;
  for (std::string_view line : lines_of(plain)) {
    line = trim(line);
    if (line.empty()) {
      // A blank line only matters between text lines. Leading ones are ignored because out is
      // empty, trailing ones never emit a separator, and a run of them becomes one "\n\n".
      pending_blank = !out.empty();
      continue;
    }
    if (!out.empty()) out += pending_blank ? "\n\n" : "\n";
    pending_blank = false;
    out.append(line);
  }
  return out;
}

// On failure only one byte is replaced and decoding resumes at the next byte, so a cut-short
// three-byte sequence gives two replacement characters.
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (auto d = decode(text, i)) {
      out.append(text.substr(i, d->len));
      i += d->len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Returns a view into the input. The forward walk counts an undecodable byte as a one-byte
// non-space, so the cut never falls inside a well-formed sequence.
std::string_view trim(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    auto d = decode(text, start);
    if (!d || !is_space(d->cp)) break;
    start += d->len;
  }
  text.remove_prefix(start);
  // Walk forward, remembering where the last non-space value ends.
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    auto d = decode(text, i);
    const size_t len = d ? d->len : 1;
    if (!d || !is_space(d->cp)) end = i + len;
    i += len;
  }
  return text.substr(0, end);
}

// An undecodable byte counts as one character, and an n of 0 gives an empty string.
std::string first_chars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count) {
    auto d = decode(text, i);
    i += d ? d->len : 1;
  }
  return std::string(text.substr(0, i));
}

// Always returns at least one view, an empty one for empty text. A trailing "\n" adds an empty
// last line, and a "\r" that ends the final line is kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// The body is truncated after joining, so the "\n" separators count toward kBodyChars. All-blank
// text gives an empty title and body.
TitleBody split_title(std::string_view text) {
  TitleBody out;
  bool have_title = false;
  std::string body;
  for (std::string_view line : lines_of(text)) {
    line = trim(line);
    if (line.empty()) continue;
    if (!have_title) {
      out.title = first_chars(line, kTitleChars);
      have_title = true;
      continue;
    }
    if (!body.empty()) body += '\n';
    body.append(line);
  }
  out.body = first_chars(body, kBodyChars);
  return out;
}

}  // namespace tw::feeds::news
