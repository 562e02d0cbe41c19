/*
 * Registers the menu namespace's popup command and routes it to the platform menu on the main
 * thread. The command checks the items and event name and turns a choice into an emit of that
 * event to the asking window alone. popup confirms the window still exists before calling
 * popup_impl.
 */
#include "shell/context_menu.h"

#include "shell/namespaces.h"

namespace workers::shell {

namespace {

Error invalid(std::string_view key, std::string_view what) {
  return fail("invalid args `" + std::string(key) + "` for command `menu|popup`: " + std::string(what));
}

// Each item is {id, text} or {separator: true}.
Result<std::vector<ContextMenuItem>> read_items(const NamespaceArgs& args) {
  Json list = args.value("items");
  if (!list.is_array() || list.empty()) return invalid("items", "expected a non-empty array");
  std::vector<ContextMenuItem> items;
  for (const Json& entry : list) {
    if (!entry.is_object()) return invalid("items", "expected objects");
    // A separator key that is false or not a boolean falls through, so the entry must then be a
    // full item.
    if (auto sep = entry.find("separator"); sep != entry.end() && sep->is_boolean() && sep->get<bool>()) {
      items.push_back(ContextMenuItem{{}, {}, true});
      continue;
    }
    auto id = entry.find("id");
    auto text = entry.find("text");
    // The text may be empty; only the id must be a non-empty string.
    if (id == entry.end() || !id->is_string() || id->get<std::string>().empty() || text == entry.end() ||
        !text->is_string())
      return invalid("items", "expected {id, text} with a non-empty string id and a string text, or {separator: true}");
    items.push_back(ContextMenuItem{id->get<std::string>(), text->get<std::string>(), false});
  }
  return items;
}

}  // namespace

ContextMenus::ContextMenus(Shell& shell) : Facility(shell) {
  shell.add_namespace("menu", {
      {"popup", [this](Shell&, const NamespaceCall& call) -> Result<Json> {
         auto items = read_items(call.args);
         if (!items.ok()) return std::move(items).take_error();
         auto event = call.args.text("event");
         if (!event.ok()) return std::move(event).take_error();
         if (event->empty()) return invalid("event", "expected a non-empty string");
         // The choice goes back to the window that asked, never to the others.
         auto chosen = [label = call.window_label, event = *event](Shell& s, const std::string& id) {
           (void)s.emit_to(label, event, Json(id));
         };
         if (auto shown = popup(call.window_label, std::move(*items), chosen); !shown.ok()) return fail(shown.error());
         // The command answers null at once; the choice, if any, arrives later as the event.
         return Json(nullptr);
       }},
  });
}

Status ContextMenus::popup(const std::string& label, std::vector<ContextMenuItem> items, ContextMenuChoice chosen) {
  return on_main([&]() -> Status {
    // Checked on the main thread, right before the platform call.
    if (!shell().has_window(label)) return fail("no window labelled " + label);
    return popup_impl(label, std::move(items), std::move(chosen));
  });
}

}  // namespace workers::shell
