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

#include "net/url.h"
#include "runtime/result.h"
#include "shell/shell.h"

namespace workers::config {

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
  net::Url dev_url;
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
