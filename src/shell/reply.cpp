/*
 * Reply's shared State makes each call answered once: the atomic exchange lets only the first of
 * resolve, reject, or the last copy's destructor reach deliver, whichever thread it runs on.
 */
#include <atomic>

#include "json/json.h"
#include "shell/shell.h"

namespace tw::shell {

struct Reply::State {
  Deliver deliver;
  std::atomic<bool> answered{false};

  ~State() {
    if (!answered.exchange(true) && deliver) deliver(nullptr, "the command gave no answer");
  }
};

Reply::Reply(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

void Reply::resolve(const nlohmann::json& value) const {
  if (state_->answered.exchange(true)) return;
  if (state_->deliver) state_->deliver(&value, {});
}

void Reply::reject(std::string_view message) const {
  if (state_->answered.exchange(true)) return;
  if (state_->deliver) state_->deliver(nullptr, message);
}

bool Reply::answered() const { return state_->answered.load(); }

}  // namespace tw::shell
