/*
 * Builds and checks the fixed eight-slot adapter table. The constructor creates one concrete
 * adapter per venue in the slot of its id. from() validates a caller-supplied table slot by slot,
 * and get() finds an adapter by id.
 */
#include "adapters/registry.h"

#include "adapters/venue_binance.h"
#include "adapters/venue_bybit.h"
#include "adapters/venue_bitget.h"
#include "adapters/venue_gate.h"
#include "adapters/venue_htx.h"
#include "adapters/venue_kucoin.h"
#include "adapters/venue_mexc.h"
#include "adapters/venue_okx.h"

#include <string>

namespace tw::adapters {

namespace {

// Each enum value has its own case, so a venue missing from this switch would leave its slot null.
std::shared_ptr<ExchangeAdapter> make_adapter(types::ExchangeId id, const std::shared_ptr<reliability::Rest>& rest) {
  switch (id) {
    case types::ExchangeId::Binance:
      return std::make_shared<binance::Binance>(rest);
    case types::ExchangeId::Bybit:
      return std::make_shared<bybit::Bybit>(rest);
    case types::ExchangeId::Okx:
      return std::make_shared<okx::Okx>(rest);
    case types::ExchangeId::Bitget:
      return std::make_shared<tier2::Bitget>(rest);
    case types::ExchangeId::Gate:
      return std::make_shared<tier2::Gate>(rest);
    case types::ExchangeId::Mexc:
      return std::make_shared<tier2::Mexc>(rest);
    case types::ExchangeId::Htx:
      return std::make_shared<tier2::Htx>(rest);
    case types::ExchangeId::Kucoin:
      return std::make_shared<tier2::Kucoin>(rest);
  }
  return nullptr;  // not a venue: kAllExchanges holds none such
}

}  // namespace

Adapters::Adapters(std::shared_ptr<reliability::Rest> rest) {
  // The slot index is the enum's numeric value. All adapters share the one rest pointer, and a
  // null pointer is passed on as given.
  for (types::ExchangeId id : types::kAllExchanges) list_[static_cast<size_t>(id)] = make_adapter(id, rest);
}

Result<Adapters> Adapters::from(List adapters) {
  for (size_t i = 0; i < adapters.size(); ++i) {
    // Checking stops at the first bad slot, so only one error is reported; e.g. swapping slots 1
    // and 2 reports slot 1.
    if (!adapters[i]) return fail("adapter slot " + std::to_string(i) + " is empty");
    if (static_cast<size_t>(adapters[i]->id()) != i) {
      return fail("adapter slot " + std::to_string(i) + " holds " + std::string(types::exchange_name(adapters[i]->id())));
    }
  }
  return Adapters(std::move(adapters));
}

std::shared_ptr<ExchangeAdapter> Adapters::get(types::ExchangeId id) const {
  // The scan compares by id() and dereferences every slot, relying on each one being filled.
  for (const auto& adapter : list_) {
    if (adapter->id() == id) return adapter;
  }
  return list_[0];  // unreachable: construction puts every venue in its slot
}

}  // namespace tw::adapters
