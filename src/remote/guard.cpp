/*
 * Tracks sign-in attempts per IPv4 peer in two tables under one mutex. The first holds failure
 * records, which give a lock-out that doubles with each failure. The second holds pending
 * connections that have not signed in yet, keyed by a ticket that only rises, so map order is age
 * order. enter counts a newcomer and, at the per-peer or total cap, evicts an old silent
 * connection, calling its close only after the lock is released; spoke exempts a connection from
 * eviction and leave uncounts it.
 */
#include "remote/guard.h"

#include <algorithm>

namespace tw::remote {

std::optional<std::chrono::milliseconds> Guard::locked(uint32_t peer, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(peer);
  if (it == records_.end()) return std::nullopt;
  // A record idle for forget_after is dropped here too, so a long-past lock-out neither blocks nor
  // is kept.
  if (now - it->second.last >= limits_.forget_after) {
    records_.erase(it);
    return std::nullopt;
  }
  if (now >= it->second.until) return std::nullopt;
  return std::chrono::ceil<std::chrono::milliseconds>(it->second.until - now);
}

void Guard::failed(uint32_t peer, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Record& r = records_[peer];
  // A stale record starts over: with forget_after at 60 s, a failure 61 s after the previous one
  // gets the first wait again, not a doubled one.
  if (r.failures > 0 && now - r.last >= limits_.forget_after) r = Record{};
  ++r.failures;
  auto wait = limits_.first_lockout;
  // Doubles once per earlier failure but stops as soon as the ceiling is reached, so the duration
  // cannot grow without bound: with 1 s first and 5 s ceiling, a fourth failure goes 1, 2, 4, 8
  // and is then cut to 5.
  for (unsigned i = 1; i < r.failures && wait < limits_.max_lockout; ++i) wait *= 2;
  wait = std::min(wait, limits_.max_lockout);
  r.until = now + wait;
  r.last = now;
  // Old records would otherwise pile up from addresses that never come back.
  if (records_.size() > 4096) {
    std::erase_if(records_, [&](const auto& kv) { return now - kv.second.last >= limits_.forget_after; });
  }
}

void Guard::succeeded(uint32_t peer) {
  std::lock_guard lock(mutex_);
  records_.erase(peer);
}

std::map<Guard::Ticket, Guard::Pending>::iterator Guard::oldest_silent(uint32_t peer) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it)
    if (it->second.peer == peer && it->second.silent) return it;
  return pending_.end();
}

std::map<Guard::Ticket, Guard::Pending>::iterator Guard::oldest_silent_of_heaviest() {
  auto victim = pending_.end();
  size_t most = 0;
  // Oldest first, so that among addresses holding as many, the one with the oldest silent
  // connection gives it up.
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (!it->second.silent) continue;
    // Counts every connection of the peer, spoken or silent, so the heaviest address is judged by
    // all it holds; each pending peer already has an entry, so this lookup adds none.
    const size_t held = pending_by_peer_[it->second.peer];
    // Strictly greater, so on a tie the connection met first, the older one, stays the victim.
    if (held > most) {
      most = held;
      victim = it;
    }
  }
  return victim;
}

void Guard::forget(std::map<Ticket, Pending>::iterator it) {
  auto peer = pending_by_peer_.find(it->second.peer);
  // The count is erased at zero, so pending_by_peer_ only holds peers that still have pending
  // connections.
  if (peer != pending_by_peer_.end() && --peer->second == 0) pending_by_peer_.erase(peer);
  pending_.erase(it);
}

std::optional<Guard::Ticket> Guard::enter(uint32_t peer, std::function<void()> close) {
  std::function<void()> close_victim;
  Ticket ticket = 0;
  {
    std::lock_guard lock(mutex_);
    auto mine = pending_by_peer_.find(peer);
    const size_t held = mine == pending_by_peer_.end() ? 0 : mine->second;
    std::optional<std::map<Ticket, Pending>::iterator> victim;
    // The per-peer cap is checked first: a peer at its own cap evicts only from itself, even when
    // the total is full as well.
    if (held >= limits_.max_signing_in_per_peer) victim = oldest_silent(peer);
    else if (pending_.size() >= limits_.max_signing_in) victim = oldest_silent_of_heaviest();
    if (victim) {
      // end() means there is no silent connection to take: the newcomer is refused and not
      // counted.
      if (*victim == pending_.end()) return std::nullopt;
      // The close is moved out and run after the lock drops, so a close that reenters the guard,
      // through leave say, does not wait on this mutex; leave then finds the evicted ticket gone.
      close_victim = std::move((*victim)->second.close);
      forget(*victim);
    }
    ticket = next_ticket_++;
    pending_.emplace(ticket, Pending{peer, true, std::move(close)});
    ++pending_by_peer_[peer];
  }
  if (close_victim) close_victim();
  return ticket;
}

void Guard::spoke(Ticket ticket) {
  std::lock_guard lock(mutex_);
  // An unknown ticket, such as one already evicted, is ignored.
  if (auto it = pending_.find(ticket); it != pending_.end()) it->second.silent = false;
}

void Guard::leave(Ticket ticket) {
  std::lock_guard lock(mutex_);
  if (auto it = pending_.find(ticket); it != pending_.end()) forget(it);
}

size_t Guard::signing_in() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace tw::remote
