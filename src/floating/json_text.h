// Reading one JSON value out of a settings file's text with the program's one strict
// reader (shell/json_text.h), worded for the dock's files.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/result.h"

namespace workers::floating {

Result<nlohmann::ordered_json> parse_json_text(std::string_view text);

}  // namespace workers::floating
