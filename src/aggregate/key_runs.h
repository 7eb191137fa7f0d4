// A sequence of 64-bit keys in arrival order, held compactly for the duplicate filter. The sequence
// is cut into runs of rising keys (a venue that numbers its trades gives one long run; a backfill
// that overlaps the stream starts a second), and each run into chunks that store the step from one
// key to the next as a variable-length number, a stretch of consecutive keys written once with its
// length. Trade ids numbered one by one so cost a few bytes per chunk, ids with small gaps one or two
// bytes a key. Keys leave from the oldest end only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace tw::aggregate {

class KeyRuns {
 public:
  // Appends `key` as the newest; a key that does not rise above the newest starts a new run.
  void push_back(uint64_t key);
  // Drops the oldest key. The sequence must not be empty.
  void pop_front();
  bool contains(uint64_t key) const;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t runs() const { return run_starts_.size(); }
  uint64_t back() const { return chunks_.back().back; }
  size_t memory_bytes() const;
  void clear();

  // Calls `f(key)` for every key, oldest first.
  template <class F>
  void for_each(F&& f) const {
    for (const Chunk& c : chunks_) c.for_each(f);
  }

 private:
  // A step of `delta` (at least 1) from the key before, then `run` more keys, each one above the last.
  struct Step {
    uint64_t delta = 0;
    uint64_t run = 0;
  };

  struct Chunk {
    uint64_t front = 0;      // the oldest key still held
    uint64_t front_run = 0;  // keys that follow `front` one by one before the next step
    uint64_t back = 0;       // the newest key
    size_t count = 0;
    std::vector<uint8_t> bytes;  // encoded steps after the front's run
    size_t pos = 0;              // where the next unread step starts in `bytes`
    Step last;                   // the newest step, written into `bytes` once another follows
    bool has_last = false;

    bool full() const;
    void append(uint64_t key);  // key > back
    void drop_front();          // count > 1
    bool holds(uint64_t key) const;
    template <class F>
    void for_each(F&& f) const {
      uint64_t v = front;
      for (uint64_t i = 0; i <= front_run; ++i) f(v + i);
      v += front_run;
      size_t at = pos;
      while (at < bytes.size()) {
        const Step s = read(bytes, at);
        v += s.delta;
        for (uint64_t i = 0; i <= s.run; ++i) f(v + i);
        v += s.run;
      }
      if (has_last) {
        v += last.delta;
        for (uint64_t i = 0; i <= last.run; ++i) f(v + i);
      }
    }
  };

  static Step read(const std::vector<uint8_t>& bytes, size_t& at);
  static void write(std::vector<uint8_t>& bytes, Step s);

  std::deque<Chunk> chunks_;
  // Where each run starts, as a count of chunks ever made (chunk i of `chunks_` is number
  // `dropped_chunks_ + i`), oldest run first.
  std::deque<uint64_t> run_starts_;
  uint64_t dropped_chunks_ = 0;
  size_t size_ = 0;
};

}  // namespace tw::aggregate
