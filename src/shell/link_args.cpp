/*
 * Recognises launch arguments that are links of the program's own schemes: scheme_link checks and
 * lowers the text before the first colon and matches it against each wanted scheme, lowered too;
 * launch_link keeps only those followed by "//".
 */
#include "shell/link_args.h"

namespace workers::shell {

namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<std::string> scheme_link(std::string_view arg, const std::vector<std::string>& schemes) {
  const auto colon = arg.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(arg[0])) return std::nullopt;
  std::string scheme(arg.substr(0, colon));
  for (char& c : scheme) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    c = lower(c);
  }
  for (const auto& wanted : schemes) {
    std::string lowered = wanted;
    for (char& c : lowered) c = lower(c);
    if (scheme == lowered) return scheme + std::string(arg.substr(colon));
  }
  return std::nullopt;
}

std::optional<std::string> launch_link(std::string_view arg, const std::vector<std::string>& schemes) {
  auto link = scheme_link(arg, schemes);
  // The lowered scheme holds no colon, so find lands at the scheme's end; "workers:x" and a bare
  // "workers:" compare unequal and are refused.
  if (!link || link->compare(link->find(':') + 1, 2, "//") != 0) return std::nullopt;
  return link;
}

}  // namespace workers::shell
