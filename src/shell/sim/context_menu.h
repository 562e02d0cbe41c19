// Simulated context menus: the menus popped up, and the user's choice or dismissal.
#pragma once

#include <optional>
#include <vector>

#include "shell/context_menu.h"
#include "shell/sim/sim_shell.h"

namespace workers::shell::sim {

struct SimPopup {
  std::string label;
  std::vector<ContextMenuItem> items;
};

class SimContextMenus final : public ContextMenus {
 public:
  explicit SimContextMenus(Shell& shell) : ContextMenus(shell) {}

  std::vector<SimPopup> shown() const { return shown_; }
  bool open() const { return static_cast<bool>(chosen_); }
  // The user chooses the open menu's item `id` (reported from the loop, as a real menu
  // does); false when no menu is open or it has no such item.
  bool choose(const std::string& id);
  // The user closes the open menu without a choice.
  void dismiss() { chosen_ = nullptr; }

 protected:
  Status popup_impl(const std::string& label, std::vector<ContextMenuItem> items, ContextMenuChoice chosen) override;

 private:
  std::vector<SimPopup> shown_;
  ContextMenuChoice chosen_;
};

inline SimContextMenus& context_menus(SimShell& sim) {
  return static_cast<SimContextMenus&>(shell::context_menus(sim));
}

}  // namespace workers::shell::sim
