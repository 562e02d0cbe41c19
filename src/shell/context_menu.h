// Context menus a page pops up over its own window. Carries the "menu" namespace's popup:
// the page sends the items and the name of an event; the chosen item's id comes back to
// that page alone as that event. A dismissed menu sends nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/facility.h"

namespace workers::shell {

struct ContextMenuItem {
  std::string id;  // empty for a separator
  std::string text;  // plain text: no mnemonic, no markup
  bool separator = false;
};

// Runs on the main thread with the chosen item's id.
using ContextMenuChoice = std::function<void(Shell&, const std::string& id)>;

class ContextMenus : public Facility {
 public:
  // Pops the menu up at the pointer over window `label`. A menu still open closes unchosen.
  Status popup(const std::string& label, std::vector<ContextMenuItem> items, ContextMenuChoice chosen);

 protected:
  explicit ContextMenus(Shell& shell);
  // Runs on the main thread.
  virtual Status popup_impl(const std::string& label, std::vector<ContextMenuItem> items,
                            ContextMenuChoice chosen) = 0;
};

inline ContextMenus& context_menus(Shell& shell) { return shell.facility<ContextMenus>(); }

}  // namespace workers::shell
