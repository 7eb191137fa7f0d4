// nlohmann::json's common templates, compiled once for the whole program (see json.h).
#include "json/json.h"

TW_JSON_COMPILED_ONCE(template, std::map)
