// Where the live pipeline spends its time, stage by stage, from a venue's trade to the clients'
// sockets. Each stage keeps a histogram of its durations since the last report (log-spaced buckets,
// an eighth of a doubling wide, so a quantile reads within about 9 %), cheap enough to feed once per
// trade from any thread. Recording is off until switched on: the hub switches it on while the
// "tarnwick::stages" log target is enabled at debug level and writes one report line every ten
// seconds in which anything was recorded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw::base::stages {

enum class Stage : uint8_t {
  stream_read,   // a trade's own time (the venue's stamp) to its stream frame being read and parsed
  frame_read,    // a trade's stream frame taken off the socket to its being parsed (the reader's queue)
  ingest,        // a trade's own time to the hub's ingest step taking it
  flows,         // one ingest batch through the flows and everything beside them
  tick_late,     // how late an emit tick ran after its scheduled time
  event_build,   // one "flow" event: its footprint bars and payload
  event_json,    // the text of one event for one kind of client (the window, the phones)
  desktop_send,  // an event handed to the window's page until its socket write finished
  phone_send,    // an event pushed for the phones until one phone's socket write finished
  trade_to_emit, // a listed trade's own time to its event being handed to the clients
};
inline constexpr size_t kStageCount = 10;

std::string_view stage_name(Stage stage);

// True while recording is on.
bool on();
void set_on(bool enabled);

// Adds one duration in microseconds (negative ones count as 0); nothing while recording is off.
void record_us(Stage stage, int64_t micros);

struct Figures {
  uint64_t n = 0;
  int64_t p50_us = 0;
  int64_t p99_us = 0;
  int64_t max_us = 0;
};

// Every stage's figures since the last call, and a fresh start.
std::array<Figures, kStageCount> take();

// "ingest n=.. p50=..ms p99=..ms max=..ms; flows ..." over the stages that recorded anything; empty
// when none did.
std::string report(const std::array<Figures, kStageCount>& figures);

// The bucket of a duration and the duration a bucket stands for (its upper edge), exposed for tests.
size_t bucket_of(int64_t micros);
int64_t bucket_upper_us(size_t bucket);
inline constexpr size_t kBuckets = 8 * 40;

}  // namespace tw::base::stages
