#include "base/json.h"

#include <algorithm>
#include <string>
#include <vector>

#include "json/json.h"

namespace tw::base {

namespace {

// Builds the value as nlohmann's own reader does and notes the first key an object names twice,
// looking it up in the object being built: no callback per value and no copy of every key, which
// made the strict reading half again as slow as the plain one.
template <class Json>
class DomNotingDuplicates {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  explicit DomNotingDuplicates(Json& root) : root_(root) {}

  const std::string& duplicate() const { return duplicate_; }

  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  bool number_integer(number_integer_t v) { return add(v); }
  bool number_unsigned(number_unsigned_t v) { return add(v); }
  bool number_float(number_float_t v, const string_t&) { return add(v); }
  bool string(string_t& v) { return add(v); }
  bool binary(binary_t& v) { return add(std::move(v)); }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    Json& object = *open_.back();
    if (duplicate_.empty() && object.contains(k)) duplicate_ = k;
    element_ = &object[k];
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    throw ex;
  }

 private:
  template <class V>
  Json* place(V&& v) {
    if (open_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.emplace_back(std::forward<V>(v));
      return &container.back();
    }
    *element_ = Json(std::forward<V>(v));
    return element_;
  }
  template <class V>
  bool add(V&& v) {
    place(std::forward<V>(v));
    return true;
  }
  bool open(typename Json::value_t type) {
    open_.push_back(place(type));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> open_;  // the objects and arrays being filled, innermost last
  Json* element_ = nullptr;  // the member the last key named
  std::string duplicate_;
};

template <class Json>
Result<Json> parse_impl(std::string_view text, Duplicates dup) {
  try {
    if (dup == Duplicates::allow) return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                                                     /*ignore_comments=*/false);
    Json value;
    DomNotingDuplicates<Json> sax(value);
    Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json, /*strict=*/true,
                    /*ignore_comments=*/false);
    if (!sax.duplicate().empty()) return fail("duplicate key `" + sax.duplicate() + "`");
    return value;
  } catch (const typename Json::exception& e) {
    // A syntax error and a number beyond a double ("1e999") alike: nlohmann's texts start with
    // "[json.exception.parse_error.101] " or "[json.exception.out_of_range.406] ".
    std::string what = e.what();
    if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
    return fail(what);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text, Duplicates dup) { return parse_impl<nlohmann::json>(text, dup); }

Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text, Duplicates dup) {
  return parse_impl<nlohmann::ordered_json>(text, dup);
}

bool json_nests_deeper_than(std::string_view text, size_t limit) {
  // A text with no more brackets than the limit cannot nest deeper: most frames take only this count.
  const auto brackets = static_cast<size_t>(std::count(text.begin(), text.end(), '[')) +
                        static_cast<size_t>(std::count(text.begin(), text.end(), '{'));
  if (brackets <= limit) return false;
  size_t depth = 0;
  bool in_text = false;
  bool escaped = false;
  for (char c : text) {
    if (in_text) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_text = false;
      }
    } else if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

bool value_nests_deeper_than(const nlohmann::json& value, size_t limit) {
  std::vector<std::pair<const nlohmann::json*, size_t>> open;  // containers to visit, with their depth
  if (value.is_structured()) open.emplace_back(&value, 1);
  while (!open.empty()) {
    const auto [container, depth] = open.back();
    open.pop_back();
    if (depth > limit) return true;
    for (const nlohmann::json& child : *container) {
      if (child.is_structured()) open.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Scanners over raw JSON text: each takes the position of a token's first byte and answers the
// position just past it, or npos when the text breaks off first. None of them recurses.
constexpr size_t kEnd = std::string_view::npos;

size_t skip_space(std::string_view t, size_t at) {
  while (at < t.size() && is_space(t[at])) ++at;
  return at;
}

size_t past_text(std::string_view t, size_t at) {
  for (size_t i = at + 1; i < t.size(); ++i) {
    if (t[i] == '\\') ++i;
    else if (t[i] == '"') return i + 1;
  }
  return kEnd;
}

size_t past_value(std::string_view t, size_t at) {
  if (at >= t.size()) return kEnd;
  if (t[at] == '"') return past_text(t, at);
  if (t[at] == '[' || t[at] == '{') {
    size_t depth = 0;
    for (size_t i = at; i < t.size(); ++i) {
      const char c = t[i];
      if (c == '"') {
        i = past_text(t, i);
        if (i == kEnd) return kEnd;
        --i;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth == 0) return i + 1;
      }
    }
    return kEnd;
  }
  size_t i = at;
  while (i < t.size() && !is_space(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
  return i == at ? kEnd : i;
}

}  // namespace

std::optional<std::string_view> top_level_member(std::string_view text, std::string_view key) {
  std::optional<std::string_view> found;
  size_t at = skip_space(text, 0);
  if (at >= text.size() || text[at] != '{') return found;
  at = skip_space(text, at + 1);
  while (at < text.size() && text[at] == '"') {
    const size_t key_end = past_text(text, at);
    if (key_end == kEnd) break;
    const std::string_view raw = text.substr(at + 1, key_end - at - 2);
    bool same = raw == key;
    if (!same && raw.find('\\') != std::string_view::npos) {
      // An escaped key ("\u0069d") names the member all the same once decoded.
      auto decoded = parse_json(text.substr(at, key_end - at));
      same = decoded && decoded->is_string() && decoded->get_ref<const std::string&>() == key;
    }
    at = skip_space(text, key_end);
    if (at >= text.size() || text[at] != ':') break;
    const size_t value_at = skip_space(text, at + 1);
    const size_t value_end = past_value(text, value_at);
    if (value_end == kEnd) break;
    // The last of a key given twice, as the plain reader takes it.
    if (same) found = text.substr(value_at, value_end - value_at);
    at = skip_space(text, value_end);
    if (at >= text.size() || text[at] != ',') break;
    at = skip_space(text, at + 1);
  }
  return found;
}

}  // namespace tw::base
