/*
 * Guards the symbol-to-state map with one mutex. get_or_create inserts a fresh BookState on first
 * request, and both lookups return shared pointers that stay valid for the callers.
 */
#include "book/books.h"

namespace tw::book {

std::shared_ptr<BookState> Books::get_or_create(std::string_view symbol) {
  std::lock_guard lock(mutex_);
  auto it = books_.find(symbol);
  if (it == books_.end()) it = books_.emplace(std::string(symbol), std::make_shared<BookState>()).first;
  return it->second;
}

std::shared_ptr<BookState> Books::find(std::string_view symbol) const {
  std::lock_guard lock(mutex_);
  auto it = books_.find(symbol);
  return it == books_.end() ? nullptr : it->second;
}

std::shared_ptr<Books> process_books() {
  // A function-local static, so it is built once, even with concurrent first calls.
  static const std::shared_ptr<Books> books = std::make_shared<Books>();
  return books;
}

}  // namespace tw::book
