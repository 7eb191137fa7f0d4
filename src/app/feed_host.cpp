/*
 * Adapts a hub to feeds::Host. Each accessor forwards to the hub the adapter shares ownership of,
 * so the hub lives at least as long as any host made from it.
 */
#include "app/feed_host.h"

#include "feeds/host.h"
#include "hub/hub.h"
#include "json/json.h"

namespace tw::app {

namespace {

class HubFeedHost final : public feeds::Host {
 public:
  explicit HubFeedHost(std::shared_ptr<hub::Hub> hub) : hub_(std::move(hub)) {}

  store::Db& db() override { return *hub_->db(); }
  reliability::Rest& rest() override { return *hub_->rest(); }
  // An event is dropped silently when the hub's emit function is empty, rather than calling an
  // empty function.
  void emit(std::string_view event, const nlohmann::json& payload) override {
    if (hub_->emit()) hub_->emit()(event, payload);
  }
  net::Runtime& runtime() override { return hub_->runtime(); }
  base::Clock& clock() override { return hub_->clock(); }

 private:
  std::shared_ptr<hub::Hub> hub_;
};

}  // namespace

std::shared_ptr<feeds::Host> feed_host(std::shared_ptr<hub::Hub> hub) {
  return std::make_shared<HubFeedHost>(std::move(hub));
}

}  // namespace tw::app
