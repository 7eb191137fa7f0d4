// The data folder under which the move analyzer keeps its runs, handed over when the hub is created.
#pragma once

#include <filesystem>
#include <optional>

namespace tw::analyzer {

void set_dir(const std::filesystem::path& data_dir);
std::optional<std::filesystem::path> data_dir();

}  // namespace tw::analyzer
