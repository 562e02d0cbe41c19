// The commands of the floating dock and its conversation window, with their inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/command.h"
#include "floating/records.h"

namespace workers::floating {

struct SetFloatingEnabled {
  bool enabled;
  static SetFloatingEnabled read(const commands::Args& args);
};

struct SetFloatingSettings {
  FloatingSettings settings;
  static SetFloatingSettings read(const commands::Args& args);
};

struct SetFloatingLayout {
  uint32_t rail_height;
  static SetFloatingLayout read(const commands::Args& args);
};

// Null or absent `panel`: no panel.
struct SetFloatingPanel {
  std::optional<FloatingPanel> panel;
  bool toggle;
  std::optional<uint64_t> expected_revision;
  static SetFloatingPanel read(const commands::Args& args);
};

struct SetFloatingActivity {
  bool active;
  bool attention;
  static SetFloatingActivity read(const commands::Args& args);
};

struct ShowFloatingPanel {
  std::string window;  // the calling window's label
  uint64_t revision;
  static ShowFloatingPanel read(const commands::Args& args);
};

struct StartFloatingDrag {
  std::string window;  // the calling window's label
  static StartFloatingDrag read(const commands::Args& args);
};

commands::Table commands();

}  // namespace workers::floating
