/*
 * Listens for the pages' colour-scheme event and sets the toolkit's dark look: "dark" and "light"
 * force it, "system" passes no preference, and any other value is ignored.
 */
#include "lib/appearance.h"

#include <cstdio>
#include <optional>

#include "shell/appearance.h"

namespace workers::app {

void follow_page_color_scheme(shell::Shell& app) {
  app.listen(kColorSchemeEvent, [&app](const shell::Json& scheme) {
    std::optional<bool> dark;
    if (scheme == "dark") {
      dark = true;
    } else if (scheme == "light") {
      dark = false;
    } else if (scheme != "system") {
      return;
    }
    if (auto set = shell::appearance(app).set_dark(dark); !set.ok())
      std::fprintf(stderr, "[workers] appearance: %s\n", set.error().c_str());
  });
}

}  // namespace workers::app
