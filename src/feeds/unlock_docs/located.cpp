/*
 * Parses JSON text with the library's SAX parser while an iterator counts every byte it pulls,
 * tying each value to the line and column where it ends. Located::parse wires a Counter into the
 * begin iterator and hands a LocatingSax to sax_parse. Each SAX callback places its value in the
 * tree under root_ and records its end in where_ by a slash path such as "/groups/0/name".
 * LocatingSax keeps a stack of open arrays and objects and refuses a repeated key. Parse errors
 * reaching the handler lose the library's prefix and get a line and column if they lack one.
 */
#include "feeds/unlock_docs/located.h"

#include <fmt/format.h>

#include <iterator>
#include <set>
#include <vector>

namespace tw::feeds::unlock_docs {

namespace {

using nlohmann::json;

// Counts the bytes the JSON lexer pulls, so that each SAX event knows where the input stands.
struct Counter {
  Where now{1, 0};
  Where before{1, 0};  // where it stood before the last byte
  char last = 0;
  void step(char c) {
    before = now;
    last = c;
    // A line feed moves to the next line with column 0, so the first byte there is column 1.
    if (c == '\n') {
      ++now.line;
      now.column = 0;
    } else {
      ++now.column;
    }
  }
};

// Forward iterator over the text. Only the begin copy carries the counter, and ++ steps the
// counter with the current byte before moving on.
class CountingIter {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIter() = default;
  CountingIter(const char* p, Counter* counter) : p_(p), counter_(counter) {}
  reference operator*() const { return *p_; }
  CountingIter& operator++() {
    // The end iterator carries no counter.
    if (counter_) counter_->step(*p_);
    ++p_;
    return *this;
  }
  CountingIter operator++(int) {
    CountingIter old = *this;
    ++*this;
    return old;
  }
  // Equality compares positions only, so the begin copy can meet the counter-less end.
  bool operator==(const CountingIter& o) const { return p_ == o.p_; }

 private:
  const char* p_ = nullptr;
  Counter* counter_ = nullptr;
};

// Escapes as in JSON Pointer, '~' first and then '/'. Key "a/b" becomes "a~1b", so it cannot be
// confused with a key "b" under "a".
std::string escape_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

}  // namespace

// SAX handler that builds the json tree itself and records where each value ends.
class LocatingSax {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  LocatingSax(Located& out, const Counter& counter) : out_(out), counter_(counter) {}

  // Literals and strings end on their last byte, which the counter has just read.
  bool null() { return put(nullptr, counter_.now); }
  bool boolean(bool v) { return put(v, counter_.now); }
  bool number_integer(number_integer_t v) { return put(v, number_end()); }
  bool number_unsigned(number_unsigned_t v) { return put(v, number_end()); }
  bool number_float(number_float_t v, const string_t&) { return put(v, number_end()); }
  bool string(string_t& v) { return put(std::move(v), counter_.now); }
  // Returning false stops the parse.
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(json::object()); }
  bool key(string_t& k) {
    Open& top = stack_.back();
    // Each open object keeps the keys seen so far; a second use of a key stops the parse, giving
    // the counter's position at that key.
    if (!top.keys.insert(k).second) {
      error_ = fmt::format("duplicate field `{}` at line {}, column {}", k, counter_.now.line, counter_.now.column);
      return false;
    }
    top.key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }

  // Keeps only the library's message after its bracketed id, and adds the counter's position only
  // when the message has none.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // nlohmann's texts start with "[json.exception.parse_error.101] parse error at line 1, column 2: ".
    if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
    if (what.find(" at line ") == std::string::npos)
      what += fmt::format(" at line {}, column {}", counter_.now.line, counter_.now.column);
    error_ = std::move(what);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Open {
    json* value;
    std::string path;
    std::set<std::string> keys;  // objects: the keys seen so far
    std::string key;             // objects: the key of the next member
    size_t next = 0;             // arrays: the index of the next element
  };

  // A number ends with a digit; when the lexer has read past it, it stood one byte earlier.
  Where number_end() const {
    // In "[12]" the lexer has read ']' before reporting 12, so last is not a digit and the end is
    // taken from before: column 3, on the '2'. At the very end of the text, last is the digit
    // itself.
    return counter_.last >= '0' && counter_.last <= '9' ? counter_.now : counter_.before;
  }

  // Places a value in its parent; answers the value's slot and path.
  std::pair<json*, std::string> place(json value) {
    // The first value is the root, at the empty path.
    if (stack_.empty()) {
      out_.root_ = std::move(value);
      return {&out_.root_, std::string()};
    }
    Open& top = stack_.back();
    if (top.value->is_array()) {
      // Array children take the running index: the third element of "/groups" is "/groups/2".
      std::string path = Located::child_path(top.path, top.next++);
      top.value->push_back(std::move(value));
      return {&top.value->back(), std::move(path)};
    }
    std::string path = Located::child_path(top.path, top.key);
    // Object children go under the key just given to key().
    json& slot = (*top.value)[top.key];
    slot = std::move(value);
    return {&slot, std::move(path)};
  }

  bool put(json value, Where where) {
    auto [slot, path] = place(std::move(value));
    out_.where_[std::move(path)] = where;
    return true;
  }

  bool open(json value) {
    auto [slot, path] = place(std::move(value));
    // A container is pushed with its slot, so its children are placed into it.
    stack_.push_back(Open{slot, std::move(path), {}, {}, 0});
    return true;
  }

  bool close() {
    // A container ends at its closing bracket, which was just read.
    out_.where_[stack_.back().path] = counter_.now;
    stack_.pop_back();
    return true;
  }

  Located& out_;
  const Counter& counter_;
  std::vector<Open> stack_;
  std::string error_;
};

Result<Located> Located::parse(std::string_view text) {
  Located out;
  Counter counter;
  LocatingSax sax(out, counter);
  const char* begin = text.data();
  CountingIter first(begin, &counter);
  // The end iterator has no counter.
  CountingIter last(begin + text.size(), nullptr);
  bool ok = false;
  try {
    // strict makes any text after the value, other than white space, an error.
    ok = json::sax_parse(first, last, &sax, json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    // Exceptions thrown during parsing become a failure carrying their text.
    return fail(e.what());
  }
  // A failure with no recorded message gets a generic one.
  if (!ok) return fail(sax.error().empty() ? std::string("unreadable JSON") : sax.error());
  return out;
}

Where Located::where(const std::string& path) const {
  auto it = where_.find(path);
  return it == where_.end() ? Where{} : it->second;
}

Error Located::at(const std::string& path, std::string_view message) const {
  const Where w = where(path);
  return Error(fmt::format("{} at line {}, column {}", message, w.line, w.column));
}

std::string Located::child_path(const std::string& parent, std::string_view key) {
  // Paths start from "" at the root, so a top-level key "a" is "/a".
  return parent + "/" + escape_key(key);
}

std::string Located::child_path(const std::string& parent, size_t index) {
  return parent + "/" + std::to_string(index);
}

}  // namespace tw::feeds::unlock_docs
