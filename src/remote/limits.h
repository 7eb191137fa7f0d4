// The limits and timers of the remote-access server, with their defaults. Tests shorten them.
#pragma once

#include <chrono>
#include <cstddef>

namespace tw::remote {

struct ServerLimits {
  std::chrono::milliseconds idle{30'000};  // a reply not taken within this: the connection is closed
  // A request's header must have arrived within this (a slow sender holds a slot for no more).
  std::chrono::milliseconds header_deadline{8'000};
  // Connections that have not signed in: at most max_per_peer from one address and max_connections
  // in all. A newcomer past either is not refused: the oldest such connection of its own address,
  // or of the address holding the most, is closed for it, so one address cannot lock others out.
  size_t max_connections = 64;
  size_t max_per_peer = 8;
  // Signed-in phones are counted apart, so crowding the sign-in never drops them.
  size_t max_signed_in = 32;
  size_t header_limit = 8 * 1024;
};

// The phone's WebSocket session.
struct SessionLimits {
  std::chrono::milliseconds sign_in_wait{10'000};  // for the first message
  std::chrono::milliseconds refusal_wait{1'000};   // before {"auth":"bad"}
  size_t sign_in_message_max = 4 * 1024;
  size_t message_max = 2 * 1024 * 1024;
  // Arrays and objects nested deeper than this are refused unread: copying or writing out such a
  // value recurses once per level, and a 2 MiB message could nest a million levels.
  size_t message_depth_max = 512;
  size_t max_signing_in = 32;           // connections not signed in yet
  size_t max_signing_in_per_peer = 4;
  size_t reply_queue = 512;
  // A phone's requests running at once; past this its socket is not read until one has ended.
  size_t max_in_flight = 64;
  // Replies waiting for a phone that does not read them, in bytes: past this the session ends.
  size_t reply_bytes_max = 64 * 1024 * 1024;
  size_t event_ring = 2048;
  // Each failed sign-in locks its address out for first_lockout, doubling with every further
  // failure up to max_lockout; a success, or forget_after without a failure, clears the record.
  std::chrono::milliseconds first_lockout{1'000};
  std::chrono::milliseconds max_lockout{300'000};
  std::chrono::milliseconds forget_after{15 * 60'000};
};

}  // namespace tw::remote
