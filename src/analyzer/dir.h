// Where the move analyzer keeps its stored runs: the folder "analyzer" in the data folder, handed
// over once when the hub is created. Until then there is no folder: saves fail and lists are empty,
// rather than falling back on a shared temporary folder that another user could have prepared.
#pragma once

#include <filesystem>
#include <optional>

namespace tw::analyzer {

// Only the first call has an effect.
void set_dir(const std::filesystem::path& data_dir);

// The analyzer folder, once handed over. Creates nothing.
std::optional<std::filesystem::path> dir();

}  // namespace tw::analyzer
