#include "aggregate/key_runs.h"

#include <algorithm>

namespace tw::aggregate {

namespace {

// A chunk is searched from its front on every look-up, so its encoded steps stay short.
constexpr size_t kChunkBytes = 256;

void put_varint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v) | 0x80);
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

uint64_t get_varint(const std::vector<uint8_t>& in, size_t& at) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t b = in[at++];
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return v;
  }
}

}  // namespace

// A step is written as ((delta - 1) << 1 | has_run), then the run when there is one.
void KeyRuns::write(std::vector<uint8_t>& bytes, Step s) {
  put_varint(bytes, ((s.delta - 1) << 1) | (s.run ? 1 : 0));
  if (s.run) put_varint(bytes, s.run);
}

KeyRuns::Step KeyRuns::read(const std::vector<uint8_t>& bytes, size_t& at) {
  const uint64_t head = get_varint(bytes, at);
  Step s{(head >> 1) + 1, 0};
  if (head & 1) s.run = get_varint(bytes, at);
  return s;
}

bool KeyRuns::Chunk::full() const { return bytes.size() >= kChunkBytes; }

void KeyRuns::Chunk::append(uint64_t key) {
  const uint64_t delta = key - back;
  if (has_last && delta == 1) {
    ++last.run;
  } else if (!has_last && pos == bytes.size() && delta == 1) {
    ++front_run;  // nothing stands between the front's run and this key
  } else {
    if (has_last) write(bytes, last);
    last = Step{delta, 0};
    has_last = true;
  }
  back = key;
  ++count;
}

void KeyRuns::Chunk::drop_front() {
  --count;
  if (front_run > 0) {
    ++front;
    --front_run;
    return;
  }
  Step s;
  if (pos < bytes.size()) {
    s = read(bytes, pos);
  } else {
    s = last;
    has_last = false;
  }
  front += s.delta;
  front_run = s.run;
  if (pos == bytes.size() && pos > 0) {
    bytes.clear();  // every written step is read: start over so the chunk can take new ones
    pos = 0;
  }
}

bool KeyRuns::Chunk::holds(uint64_t key) const {
  if (key < front || key > back) return false;
  uint64_t v = front + front_run;
  if (key <= v) return true;
  size_t at = pos;
  while (at < bytes.size()) {
    const Step s = read(bytes, at);
    v += s.delta;
    if (key < v) return false;
    v += s.run;
    if (key <= v) return true;
  }
  return has_last && key >= v + last.delta;  // the rest up to `back` is the newest step's
}

void KeyRuns::push_back(uint64_t key) {
  const bool new_run = chunks_.empty() || key <= chunks_.back().back;
  if (new_run || chunks_.back().full()) {
    if (new_run) run_starts_.push_back(dropped_chunks_ + chunks_.size());
    Chunk c;
    c.front = c.back = key;
    c.count = 1;
    chunks_.push_back(std::move(c));
  } else {
    chunks_.back().append(key);
  }
  ++size_;
}

void KeyRuns::pop_front() {
  Chunk& c = chunks_.front();
  --size_;
  if (c.count > 1) {
    c.drop_front();
    return;
  }
  // The chunk empties; when it started its run, the run now starts at the next chunk unless that
  // one starts a run of its own (or there is none).
  const uint64_t number = dropped_chunks_;
  if (!run_starts_.empty() && run_starts_.front() == number) {
    const bool next_continues = chunks_.size() > 1 && (run_starts_.size() < 2 || run_starts_[1] != number + 1);
    if (next_continues) {
      run_starts_.front() = number + 1;
    } else {
      run_starts_.pop_front();
    }
  }
  chunks_.pop_front();
  ++dropped_chunks_;
}

bool KeyRuns::contains(uint64_t key) const {
  // Newest run first: a repeat is most often of something recent.
  size_t end = chunks_.size();
  for (size_t r = run_starts_.size(); r-- > 0;) {
    const size_t begin = static_cast<size_t>(run_starts_[r] - dropped_chunks_);
    // Within a run the chunks rise and do not overlap: the first whose newest key is not below
    // `key` is the only one that can hold it.
    auto first = chunks_.begin() + static_cast<std::ptrdiff_t>(begin);
    auto last = chunks_.begin() + static_cast<std::ptrdiff_t>(end);
    auto it = std::partition_point(first, last, [key](const Chunk& c) { return c.back < key; });
    if (it != last && it->holds(key)) return true;
    end = begin;
  }
  return false;
}

size_t KeyRuns::memory_bytes() const {
  size_t n = chunks_.size() * sizeof(Chunk) + run_starts_.size() * sizeof(uint64_t);
  for (const Chunk& c : chunks_) n += c.bytes.capacity();
  return n;
}

void KeyRuns::clear() {
  chunks_ = {};
  run_starts_ = {};
  dropped_chunks_ = 0;
  size_ = 0;
}

}  // namespace tw::aggregate
