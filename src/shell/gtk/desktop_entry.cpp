/*
 * Builds the text of a .desktop entry for a URL-scheme handler: the program path is quoted as an
 * Exec argument, then values are escaped for the key file.
 */
#include "shell/gtk/desktop_entry.h"

#include <string_view>

namespace workers::shell::gtk {

std::string quote_exec_argument(const std::string& argument) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted too, so it stays one argument instead of vanishing.
  bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  std::string out;
  if (quote) out.push_back('"');
  for (char c : argument) {
    // For example, /opt/a b%/app becomes "/opt/a b%%/app": the blank forces the quotes, and the
    // percent is doubled.
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
    out.push_back(c);
  }
  if (quote) out.push_back('"');
  return out;
}

std::string escape_key_file_value(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Leading blanks would be trimmed by readers.
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string url_handler_entry(const std::string& name, const std::string& program, const std::string& scheme) {
  std::string entry = "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Name=" + escape_key_file_value(name) + "\n";
  // The Exec value is escaped twice: /x$y quotes to "/x\$y", then the key-file pass doubles its
  // backslash to "/x\\$y". %u goes in after quoting, so it keeps its single percent.
  entry += "Exec=" + escape_key_file_value(quote_exec_argument(program) + " %u") + "\n";
  entry += "Terminal=false\n";
  entry += "NoDisplay=true\n";
  entry += "MimeType=x-scheme-handler/" + scheme + ";\n";
  return entry;
}

}  // namespace workers::shell::gtk
