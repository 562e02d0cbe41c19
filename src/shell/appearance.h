// The look of what the desktop's toolkit draws for the program rather than its pages: the
// lists the web engine opens for a page's drop-down, context menus, file choosers. The pages
// choose their colour scheme themselves; this lets the toolkit's parts follow the choice.
#pragma once

#include <optional>

#include "shell/facility.h"

namespace workers::shell {

class Appearance : public Facility {
 public:
  // Dark or light; none follows the desktop's own preference again.
  Status set_dark(std::optional<bool> dark);

 protected:
  using Facility::Facility;
  // Runs on the main thread.
  virtual Status set_dark_impl(std::optional<bool> dark) = 0;
};

inline Appearance& appearance(Shell& shell) { return shell.facility<Appearance>(); }

}  // namespace workers::shell
