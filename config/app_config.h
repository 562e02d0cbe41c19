// The configuration compiled into the program: identity, policies, development
// settings, packaging icons and the settings of the deep-link, shell and updater
// facilities. Nothing here is read from a file or the environment.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/result.h"
#include "shell/shell.h"

namespace workers::config {

// A URL in the standard "scheme://host[:port]/path" form, as far as this program needs one.
struct Url {
  std::string text;
  std::string scheme;
  std::string host;
  std::optional<uint16_t> port;
  std::string path;  // from the first "/" after the host, query and fragment included

  static Result<Url> parse(std::string_view text);
  // "scheme://host[:port]"
  std::string origin() const;
};

struct AppConfig {
  // Identity.
  std::string product_name;
  std::string executable_name;
  std::string version;
  std::string identifier;

  // Application and security. No window and no tray icon is declared: code makes them.
  std::vector<shell::WindowOptions> windows;
  std::optional<std::string> tray_icon;
  std::string csp;
  std::string dev_csp;
  std::vector<std::string> csp_untouched_directives;
  bool freeze_prototype = false;

  // Build settings.
  Url dev_url;
  std::string frontend_dir;

  // Packaging.
  std::vector<std::string> bundle_icons;

  // Facility name -> its settings; every JSON object keeps its keys in ascending order.
  std::map<std::string, nlohmann::json> plugin_settings;
};

// Builds the configuration; throws std::runtime_error when one of its constant
// texts does not parse (which stops start-up).
AppConfig make_app_config();

// Whether the shell facility may open `target` with the system's handler: the
// target must match ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ with \w an ASCII
// letter, digit or underscore. Matched by hand: a backtracking regex engine
// recurses on ".+" and a long page-supplied string would exhaust the stack.
bool shell_open_allowed(std::string_view target);

}  // namespace workers::config
