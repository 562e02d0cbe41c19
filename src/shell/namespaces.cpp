#include "shell/namespaces.h"

#include <cmath>
#include <limits>

namespace workers::shell {

// ---- The reader --------------------------------------------------------------------------------

NamespaceArgs::NamespaceArgs(std::string command, const InvokeBody& body) : command_(std::move(command)) {
  if (const Json* json = std::get_if<Json>(&body); json && json->is_object()) {
    object_ = *json;
    is_object_ = true;
  }
}

Status NamespaceArgs::valid() const {
  if (!is_object_) return fail("invalid args for command `" + command_ + "`: expected a JSON object");
  return {};
}

const Json* NamespaceArgs::find(std::string_view key) const {
  if (!is_object_) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

Error NamespaceArgs::invalid(std::string_view key, std::string_view expected) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + command_ + "`: expected " +
              std::string(expected));
}

Result<std::string> NamespaceArgs::text(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return fail("invalid args `" + std::string(key) + "` for command `" + command_ + "`: missing");
  if (!v->is_string()) return invalid(key, "a string");
  return v->get<std::string>();
}

Result<std::optional<std::string>> NamespaceArgs::optional_text(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return invalid(key, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

Result<int32_t> NamespaceArgs::i32_or(std::string_view key, int32_t fallback) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return fallback;
  constexpr auto kMin = std::numeric_limits<int32_t>::min();
  constexpr auto kMax = std::numeric_limits<int32_t>::max();
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() <= static_cast<uint64_t>(kMax)) return static_cast<int32_t>(v->get<uint64_t>());
  } else if (v->is_number_integer()) {
    int64_t n = v->get<int64_t>();
    if (n >= kMin && n <= kMax) return static_cast<int32_t>(n);
  }
  return invalid(key, "a 32-bit integer");
}

Result<double> NamespaceArgs::number(std::string_view key) const {
  const Json* v = find(key);
  if (!v || !v->is_number()) return invalid(key, "a number");
  double d = v->get<double>();
  if (!std::isfinite(d)) return invalid(key, "a number");
  return d;
}

Json NamespaceArgs::value(std::string_view key) const {
  const Json* v = find(key);
  return v ? *v : Json(nullptr);
}

// ---- Commands this platform does not carry out -------------------------------------------------

namespace {

// Allowed to the pages, not built here. The page-side bridge keeps its own listeners, so
// event|listen and event|unlisten are never needed from it.
constexpr std::string_view kUnsupported[] = {
    "plugin:app|bundle_type", "plugin:app|register_listener", "plugin:app|remove_listener", "plugin:app|shell_version",
    "plugin:event|listen", "plugin:event|unlisten",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba", "plugin:image|size",
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu", "plugin:menu|set_checked", "plugin:menu|set_enabled", "plugin:menu|set_icon",
    "plugin:menu|set_text", "plugin:menu|text",
    "plugin:notification|batch", "plugin:notification|cancel", "plugin:notification|check_permissions",
    "plugin:notification|create_channel", "plugin:notification|delete_channel", "plugin:notification|get_active",
    "plugin:notification|get_pending", "plugin:notification|list_channels",
    "plugin:notification|register_action_types", "plugin:notification|register_listener",
    "plugin:notification|remove_active", "plugin:notification|show",
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_title_as_template",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name", "plugin:window|inner_position", "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top", "plugin:window|is_closable", "plugin:window|is_decorated",
    "plugin:window|is_enabled", "plugin:window|is_focused", "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable", "plugin:window|is_maximized", "plugin:window|is_minimizable",
    "plugin:window|is_minimized", "plugin:window|is_resizable", "plugin:window|monitor_from_point",
    "plugin:window|outer_size", "plugin:window|scene_identifier", "plugin:window|theme", "plugin:window|title",
};

}  // namespace

std::span<const std::string_view> unsupported_namespace_commands() { return kUnsupported; }

std::string unsupported_text(std::string_view command) {
  return std::string(command) + " is not supported on this platform";
}

// ---- The shell's own namespaces -----------------------------------------------------------------

namespace {

Json position_json(PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }

Json monitor_json(const std::optional<Monitor>& m) {
  if (!m) return nullptr;
  return Json{{"name", m->name},
              {"position", position_json(m->position)},
              {"size", size_json(m->size)},
              {"workArea",
               Json{{"position", position_json({m->work_area.x, m->work_area.y})},
                    {"size", size_json({m->work_area.width, m->work_area.height})}}},
              {"scaleFactor", m->scale_factor}};
}

Result<Json> done(const Status& s) {
  if (!s.ok()) return fail(s.error());
  return Json(nullptr);
}

template <class T, class F>
Result<Json> mapped(Result<T> r, F to_json) {
  if (!r.ok()) return std::move(r).take_error();
  return to_json(*r);
}

// The target of a window command: the calling window unless the page names another one.
Result<std::string> target(const NamespaceCall& call) {
  auto label = call.args.optional_text("label");
  if (!label.ok()) return std::move(label).take_error();
  return label->value_or(call.window_label);
}

// A window command on the target window.
template <class F>
NamespaceBody on_window(F action) {
  return [action](Shell& shell, const NamespaceCall& call) -> Result<Json> {
    auto label = target(call);
    if (!label.ok()) return std::move(label).take_error();
    return action(shell, *label);
  };
}

}  // namespace

void add_core_namespaces(Shell& shell) {
  shell.add_namespace(
      "window",
      {
          {"show", on_window([](Shell& s, const std::string& l) { return done(s.show(l)); })},
          {"hide", on_window([](Shell& s, const std::string& l) { return done(s.hide(l)); })},
          {"set_focus", on_window([](Shell& s, const std::string& l) { return done(s.set_focus(l)); })},
          {"start_dragging", on_window([](Shell& s, const std::string& l) { return done(s.start_dragging(l)); })},
          {"is_visible",
           on_window([](Shell& s, const std::string& l) { return mapped(s.is_visible(l), [](bool v) { return Json(v); }); })},
          {"outer_position", on_window([](Shell& s, const std::string& l) {
             return mapped(s.outer_position(l), position_json);
           })},
          {"inner_size",
           on_window([](Shell& s, const std::string& l) { return mapped(s.inner_size(l), size_json); })},
          {"current_monitor",
           on_window([](Shell& s, const std::string& l) { return mapped(s.current_monitor(l), monitor_json); })},
          {"scale_factor", on_window([](Shell& s, const std::string& l) {
             return mapped(s.current_monitor(l),
                           [](const std::optional<Monitor>& m) { return Json(m ? m->scale_factor : 1.0); });
           })},
          {"get_all_windows", [](Shell& s, const NamespaceCall&) -> Result<Json> { return Json(s.window_labels()); }},
          {"primary_monitor",
           [](Shell& s, const NamespaceCall&) -> Result<Json> { return monitor_json(s.primary_monitor()); }},
          {"available_monitors",
           [](Shell& s, const NamespaceCall&) -> Result<Json> {
             Json list = Json::array();
             for (const auto& m : s.monitors()) list.push_back(monitor_json(m));
             return list;
           }},
          {"cursor_position",
           [](Shell& s, const NamespaceCall&) -> Result<Json> { return mapped(s.cursor_position(), position_json); }},
      });

  shell.add_namespace(
      "event",
      {
          {"emit",
           [](Shell& s, const NamespaceCall& call) -> Result<Json> {
             auto event = call.args.text("event");
             if (!event.ok()) return std::move(event).take_error();
             return done(s.emit(*event, call.args.value("payload")));
           }},
          {"emit_to",
           [](Shell& s, const NamespaceCall& call) -> Result<Json> {
             auto target = call.args.text("target");
             if (!target.ok()) return std::move(target).take_error();
             auto event = call.args.text("event");
             if (!event.ok()) return std::move(event).take_error();
             return done(s.emit_to(*target, *event, call.args.value("payload")));
           }},
      });

  shell.add_namespace(
      "process",
      {
          // Answered first: the exit runs later, from the loop.
          {"restart",
           [](Shell& s, const NamespaceCall&) -> Result<Json> {
             s.restart();
             return Json(nullptr);
           }},
          {"exit",
           [](Shell& s, const NamespaceCall& call) -> Result<Json> {
             auto code = call.args.i32_or("code", 0);
             if (!code.ok()) return std::move(code).take_error();
             s.request_exit(*code);
             return Json(nullptr);
           }},
      });

  shell.add_namespace(
      "shell",
      {
          {"open",
           [](Shell& s, const NamespaceCall& call) -> Result<Json> {
             auto path = call.args.text("path");
             if (!path.ok()) return std::move(path).take_error();
             if (!s.context().open_allowed || !s.context().open_allowed(*path))
               return fail("the URL is not allowed to be opened: " + *path);
             return done(s.open_url(*path));
           }},
      });

  shell.add_namespace(
      "app",
      {
          {"version", [](Shell& s, const NamespaceCall&) -> Result<Json> { return Json(s.context().version); }},
          {"name", [](Shell& s, const NamespaceCall&) -> Result<Json> { return Json(s.context().product_name); }},
          {"identifier", [](Shell& s, const NamespaceCall&) -> Result<Json> { return Json(s.context().identifier); }},
          {"supports_multiple_windows", [](Shell&, const NamespaceCall&) -> Result<Json> { return Json(true); }},
      });
}

}  // namespace workers::shell
