// Where the move analyzer keeps its stored runs: the folder "analyzer" in the data folder, handed
// over once when the hub is created. Until then there is no folder: saves fail and lists are empty,
// rather than falling back on a shared temporary folder that another user could have prepared.
// The app's is the process's folder below; a test makes its own `Dir`.
#pragma once

#include <filesystem>
#include <optional>

#include "base/set_once.h"

namespace tw::analyzer {

using Dir = base::SetOnce<std::filesystem::path>;

// The process's folder, which the hub sets and the commands read.
Dir& process_dir();

// Hands `data_dir`'s analyzer folder to `folder`. Only the first call has an effect.
void set_dir(Dir& folder, const std::filesystem::path& data_dir);

// The same on the process's folder; `dir()` creates nothing.
void set_dir(const std::filesystem::path& data_dir);
std::optional<std::filesystem::path> dir();

}  // namespace tw::analyzer
