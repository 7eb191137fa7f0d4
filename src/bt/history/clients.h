// The trainer's pair of history clients, made once at start: a Binance client of its own (apart
// from the one the trainer's sessions use, so neither's pacing holds up the other) and the Bitunix
// client.
#pragma once

#include <memory>

#include "bt/history/binance.h"
#include "bt/history/bitunix.h"

namespace tw::bt::feeds {

struct Feeds {
  std::shared_ptr<binance::Binance> binance;
  std::shared_ptr<bitunix::Bitunix> bitunix;
};

}  // namespace tw::bt::feeds
