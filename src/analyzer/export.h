// A stored run as text: CSV with one row per move (23 fixed columns, then one per feature key), or
// the whole record as indented JSON. Moves are read leniently: a missing or mistyped member gives an
// empty or default cell, never an error.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "analyzer/dir.h"
#include "base/error.h"

namespace tw::analyzer {

std::string export_csv(const nlohmann::json& run);

// The record indented by two blanks, keys in byte order, no newline after the closing brace.
std::string export_json(const nlohmann::json& run);

// The stored run `id` (or "latest") as "csv" (that exact text) or else JSON; "no stored run '{id}'"
// when there is none. Without a `Dir`, the process's analyzer folder.
Result<std::string> analyzer_export(const Dir& folder, std::string_view id, std::string_view format);
Result<std::string> analyzer_export(std::string_view id, std::string_view format);

// Writes that text as "tarnwick-moves-{id}.{csv|json}" into the folder `downloads` gives (asked only
// once the run is found; the folder is not created) and answers the file's full path.
Result<std::filesystem::path> analyzer_save(const Dir& folder,
                                            const std::function<Result<std::filesystem::path>()>& downloads,
                                            std::string_view id, std::string_view format);
Result<std::filesystem::path> analyzer_save(const std::function<Result<std::filesystem::path>()>& downloads,
                                            std::string_view id, std::string_view format);

}  // namespace tw::analyzer
