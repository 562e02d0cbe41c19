// Which launch arguments are links of the program's own schemes. One rule for the first
// launch and for every later one, so a link works the same however the program was started.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace workers::shell {

// `arg` as a link of one of `schemes`: its scheme (letters, digits, "+", "-", "." before the
// first ":") compared without regard to case and written back in lower case, the rest as it
// came; none when it has no scheme or another one.
std::optional<std::string> scheme_link(std::string_view arg, const std::vector<std::string>& schemes);

// A launch argument that is a link: a scheme_link with "//" after its scheme, handed on as
// written (scheme aside), never parsed and written back, so "workers:///x", "workers://"
// and a query with a space reach the interface alike from a first and a later launch.
std::optional<std::string> launch_link(std::string_view arg, const std::vector<std::string>& schemes);

}  // namespace workers::shell
