// The .desktop file that makes this program the handler of a URL scheme.
#pragma once

#include <string>

namespace workers::shell::gtk {

// One Exec argument, quoted per the Desktop Entry rules: reserved characters put the
// argument in double quotes with `"`, `` ` ``, `$` and `\` escaped, and `%` doubled so no
// part of a path reads as a field code.
std::string quote_exec_argument(const std::string& argument);

// A string value escaped for a key file (backslash, line breaks, tab, a leading blank).
std::string escape_key_file_value(const std::string& value);

// The whole entry: runs `program` with the opened URL as its one argument.
std::string url_handler_entry(const std::string& name, const std::string& program, const std::string& scheme);

}  // namespace workers::shell::gtk
