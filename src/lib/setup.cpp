#include "lib/setup.h"

#include <cstdio>

#include "executor/executor.h"
#include "floating/setup.h"
#include "lib/appearance.h"
#include "lib/deep_links.h"
#include "lib/shortcuts.h"
#include "lib/tray.h"
#include "shell/deep_link.h"
#include "shell/hotkeys.h"
#include "windows/windows.h"

namespace workers::app {

namespace {
void report(const char* prefix, const std::string& error) { std::fprintf(stderr, "%s%s\n", prefix, error.c_str()); }
}  // namespace

Status setup_app(shell::Shell& app) {
  follow_page_color_scheme(app);
  windows::open_main_window(app);

  executor::start_executor(app, app.state<executor::ExecutorState>(), [](Result<uint16_t> port) {
    if (!port.ok()) report("[workers] executor did not start: ", port.error());
  });

  if (auto palette = windows::create_palette_window(app); !palette.ok()) return palette;
  if (auto floating = floating::setup_floating_windows(app); !floating.ok()) return floating;

  if (auto tray = build_tray(app); !tray.ok()) report("[workers] tray unavailable: ", tray.error());

  if (auto s = shell::hotkeys(app).register_hotkey(kPaletteShortcut); !s.ok()) report("[workers] global shortcut unavailable: ", s.error());
  if (auto s = shell::hotkeys(app).register_hotkey(kPauseShortcut); !s.ok()) report("[workers] pause shortcut unavailable: ", s.error());

  // Without the registration, links opened elsewhere on the desktop never reach the program;
  // the program itself still works, so it says so once and goes on.
  for (const auto& scheme : app.context().deep_link_schemes)
    if (auto s = shell::deep_links(app).register_scheme(scheme); !s.ok())
      report(("[workers] " + scheme + ":// links not registered with the desktop: ").c_str(), s.error());
  shell::deep_links(app).on_new_urls(on_deep_link_urls);
  // Handed on as written, like a later launch's link.
  auto links = shell::deep_links(app).startup_urls();
  if (!links.empty()) deliver_deep_link(app, links.front());
  return {};
}

}  // namespace workers::app
