/*
 * Records each popped-up menu and keeps its callback until a test chooses an item or dismisses the
 * menu. popup_impl appends the label and items to the shown list and replaces any pending
 * callback. choose checks `id` against the latest menu only.
 */
#include "shell/sim/context_menu.h"

#include <algorithm>
#include <utility>

namespace workers::shell::sim {

WORKERS_FACILITY("sim", ContextMenus, SimContextMenus);

Status SimContextMenus::popup_impl(const std::string& label, std::vector<ContextMenuItem> items,
                                   ContextMenuChoice chosen) {
  // When the injected failure for popup_menu fires, nothing is kept and the previous callback
  // stays pending.
  if (auto s = static_cast<SimShell&>(shell()).record("popup_menu", label); !s.ok()) return s;
  shown_.push_back({label, std::move(items)});
  chosen_ = std::move(chosen);  // the menu before it closes unchosen
  return {};
}

bool SimContextMenus::choose(const std::string& id) {
  if (!chosen_ || shown_.empty()) return false;
  const auto& items = shown_.back().items;
  // Separators never match, even when their id equals `id`.
  if (std::none_of(items.begin(), items.end(), [&](const auto& i) { return !i.separator && i.id == id; })) return false;
  // std::exchange clears the pending callback before it is deferred, so the menu counts as closed
  // at once and a second choose returns false.
  auto& sim = static_cast<SimShell&>(shell());
  (void)sim.defer([this, chosen = std::exchange(chosen_, nullptr), id] { chosen(shell(), id); });
  return true;
}

}  // namespace workers::shell::sim
