// Stored on-chain alerts kept in line with the labels: once per version of the built-in wallet list,
// the alerts of the last 30 days get their labels, exchange tiers and kind again; those that turn out
// to be one exchange's own shuffles are removed while such transfers are hidden. The version is
// stored under "onchain_labels_ver" only after a pass that could read the rows and every exchange
// side it needed, so an interrupted or failed pass runs again at the next start.
#pragma once

#include "feeds/onchain/rpc.h"
#include "feeds/onchain/state.h"
#include "net/runtime.h"

#include <memory>
#include <string>

namespace tw::feeds {
class Host;
}

namespace tw::feeds::onchain {

inline constexpr std::string_view kLabelsVerKey = "onchain_labels_ver";
inline constexpr int64_t kRelabelDaysMs = 2'592'000'000;

// One pass against the list version `version`; ends at once when that version is stored already.
net::Task<void> relabel_history(std::shared_ptr<Host> host, std::shared_ptr<Onchain> state, RpcLink link,
                                std::string version);

}  // namespace tw::feeds::onchain
