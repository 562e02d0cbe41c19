// The commands of the floating dock and its conversation window, with their inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/command.h"

namespace workers::floating {

struct SetFloatingEnabled {
  bool enabled;
  static SetFloatingEnabled read(const commands::Args& args);
};

// The settings record as it came; its own strict reader turns it into FloatingSettings.
struct SetFloatingSettings {
  shell::Json settings;
  static SetFloatingSettings read(const commands::Args& args);
};

struct SetFloatingLayout {
  uint32_t rail_height;
  static SetFloatingLayout read(const commands::Args& args);
};

// `panel` as it came (null: no panel); its own strict reader turns it into FloatingPanel.
struct SetFloatingPanel {
  shell::Json panel;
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
