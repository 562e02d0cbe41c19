// The application context: the one record the window shell is built from, made
// once per process on the context thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "config/asset_table.h"
#include "config/capabilities.h"
#include "config/window_icon.h"
#include "runtime/result.h"
#include "shell/shell.h"

namespace workers::config {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // pre-release part, without the "-"
  std::string build;  // build metadata, without the "+"
  bool operator==(const SemVer&) const = default;

  static Result<SemVer> parse(std::string_view text);
  // "major.minor.patch"
  std::string core_text() const;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct AppContext {
  AppConfig config;
  std::unique_ptr<asset_source> assets;
  std::optional<Image> default_window_icon;  // absent when the icon could not be loaded
  std::optional<std::vector<uint8_t>> app_icon;  // absent
  std::optional<Image> tray_icon;  // absent: the tray is made by code
  PackageIdentity package_identity;
  std::shared_ptr<const CommandAuthority> authority;
  std::optional<std::vector<std::string>> global_api_scripts;  // absent: pages get no plugin globals
};

// Builds the record in one pass. `standard_icon_size` is the desktop's standard
// icon size (zero or less: none reported). Throws std::runtime_error when one of
// the program's constant texts does not parse; a failed icon load is only logged.
AppContext generated_context(const EmbeddedAssetTable& table,
                             std::span<const IconImage> icon_group = application_icon_group(),
                             int standard_icon_size = 0);

// What the window shell takes from the record; the context lives as long as the
// shell's copies of `serve`, `authority` and `open_allowed`.
shell::ShellContext shell_context(std::shared_ptr<const AppContext> context);

}  // namespace workers::config
