// nlohmann::ordered_json's common templates, compiled once for the whole program (see json.h); a file
// of its own so that the two halves compile side by side.
#include "json/json.h"

TW_JSON_COMPILED_ONCE(template, nlohmann::ordered_map)
