// Reading one JSON value out of a file's text, strictly: nothing before or after it
// but space, tab, carriage return and line feed, no byte-order mark, and no object
// that names a key twice (a reader taking the first or the last of two would each
// be guessing which one the writer meant).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/result.h"

namespace workers::floating {

Result<nlohmann::ordered_json> parse_json_text(std::string_view text);

}  // namespace workers::floating
