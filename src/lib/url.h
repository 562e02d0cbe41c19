// URLs as the interface and the system hand them over: parsed once, compared by
// their parts, written back in normal form.
#pragma once

#include <optional>
#include <string>

namespace workers::app {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; empty when the URL has none
  std::optional<std::string> port;  // as written; none when absent
  std::string path;    // percent-encoded, "/" for a bare special URL
  std::optional<std::string> query;  // without "?"; present (maybe empty) when the URL has "?"
  std::string text;    // the whole URL in normal form
};

std::optional<Url> parse_url(const std::string& text);

// The port a URL's origin uses: its own, else its scheme's default ("" when there is none).
std::string effective_port(const Url& url);

}  // namespace workers::app
