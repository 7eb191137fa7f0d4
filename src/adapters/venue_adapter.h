// What every venue adapter holds and does the same way, written once: the venue's fixed shape (markets,
// trade-id order, symbols per socket, from venues.h), its REST gateway, its clock, the refusal of a
// symbol that is not canonical, and the session runner call that ends every run_trade_stream.
#pragma once

#include "adapters/adapter.h"
#include "adapters/contract_sizes.h"
#include "adapters/subscriptions.h"
#include "adapters/ws_session.h"
#include "base/clock.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::reliability {
class Rest;
}

namespace tw::adapters {

class VenueAdapter : public ExchangeAdapter {
 public:
  types::ExchangeId id() const final { return id_; }
  bool supports(types::Market market) const final;
  bool id_sequenced() const final;
  size_t max_symbols_per_socket() const final;

 protected:
  // `clock` null: the system clock. `ws`: the settings of every session of this adapter.
  VenueAdapter(types::ExchangeId id, std::shared_ptr<reliability::Rest> rest, base::Clock* clock, ws::WsConfig ws);

  base::Clock& clock() const { return clock_ ? *clock_ : base::system_clock(); }
  reliability::Rest* rest() const { return rest_.get(); }

  // GET `url` on the venue's budget (rest_get).
  boost::asio::awaitable<Result<nlohmann::json>> get(std::string url, reliability::Prio prio, double weight = 1.0);

  // The error of a symbol that is not canonical (base::valid_symbol), or nothing. Symbols go into
  // addresses unescaped, so only canonical ones ever reach one.
  std::optional<Error> refused(std::string_view symbol) const;
  // The text of that error: `<venue>: invalid symbol "<symbol>"` unless a venue has its own.
  virtual Error refusal(std::string_view symbol) const;

  // One session on the adapter's clock and settings.
  boost::asio::awaitable<Result<void>> run_session(ws::WsSpec spec, EventSender events);

 private:
  types::ExchangeId id_;
  std::shared_ptr<reliability::Rest> rest_;
  base::Clock* clock_;
  ws::WsConfig ws_;
};

// The symbols one stream session carries, keyed by the venue's form of each (map_symbol).
struct StreamPlan {
  StreamSymbolMap routing;           // venue symbol -> canonical symbol and contract size
  std::vector<std::string> symbols;  // the canonical symbols streamed, in the order asked
};

// Plans a session of `symbols` on `market`. With `sizes` (a venue counting perpetual sizes in contracts)
// each perpetual's contract size is learnt first, one metadata request after another, so the socket
// opens with every size known; a symbol whose size stays unknown is sent as Ev::held and left out, and
// when none is left the plan is the error HeldBack::all_held. Without `sizes`, or on spot, every size
// is 1.
boost::asio::awaitable<Result<StreamPlan>> plan_stream(ExchangeAdapter& adapter, ContractSizes* sizes,
                                                       types::Market market, std::vector<std::string> symbols,
                                                       EventSender& events);

}  // namespace tw::adapters
