// The registry of order books: one state per symbol that the page has polled. An entry is created by
// the first poll and never removed; a stopped book keeps its entry with empty sides and no samples.
#pragma once

#include "book/book_state.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tw::book {

class Books {
 public:
  std::shared_ptr<BookState> get_or_create(std::string_view symbol);
  // None when the symbol was never polled.
  std::shared_ptr<BookState> find(std::string_view symbol) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<BookState>, std::less<>> books_;
};

// The process-wide registry, created on first use.
std::shared_ptr<Books> process_books();

}  // namespace tw::book
