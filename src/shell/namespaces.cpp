/*
 * Carries out the shell's own namespace commands. NamespaceArgs keeps a copy of a call's body when
 * it is a JSON object and reads named arguments from it, refusing any value of the wrong type with
 * one wording. A fixed table names the commands this platform refuses, each with its reason.
 * add_core_namespaces fills each namespace with bodies built from small helpers: on_window
 * resolves the target window from an optional "label", mapped turns a Result of a shell query into
 * JSON, and done turns a Status into null or its error.
 */
#include "shell/namespaces.h"

#include <cmath>
#include <limits>

#include "shell/channels.h"

namespace workers::shell {

// ---- The reader --------------------------------------------------------------------------------

NamespaceArgs::NamespaceArgs(std::string command, const InvokeBody& body) : command_(std::move(command)) {
  // Only a JSON object is kept; raw bytes, an array or a number leave is_object_ false, so valid()
  // fails and every lookup finds nothing.
  if (const Json* json = std::get_if<Json>(&body); json && json->is_object()) {
    object_ = *json;
    is_object_ = true;
  }
}

// A body that is not an object fails here with one message naming the command; the accessors alone
// would report each argument as missing or invalid instead.
Status NamespaceArgs::valid() const {
  if (!is_object_) return fail("invalid args for command `" + command_ + "`: expected a JSON object");
  return {};
}

// With no object every key reads as absent, so the accessors answer with their missing or fallback
// case rather than touching object_.
const Json* NamespaceArgs::find(std::string_view key) const {
  if (!is_object_) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

// The shared refusal wording; the command part is the "<namespace>|<name>" this reader was built
// with.
Error NamespaceArgs::invalid(std::string_view key, std::string_view expected) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + command_ + "`: expected " +
              std::string(expected));
}

// An absent key gets its own "missing" wording; a present value that is not a string, null
// included, is refused as "expected a string".
Result<std::string> NamespaceArgs::text(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return fail("invalid args `" + std::string(key) + "` for command `" + command_ + "`: missing");
  if (!v->is_string()) return invalid(key, "a string");
  return v->get<std::string>();
}

// Unlike text(), a null value is accepted here and reads the same as an absent key.
Result<std::optional<std::string>> NamespaceArgs::optional_text(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return invalid(key, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

// Unsigned values are checked against kMax alone, signed ones against both bounds. 3000000000
// stored unsigned exceeds kMax and falls through to the refusal; -7 passes; 1.5 takes neither
// branch and is refused.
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

// Integers and floats both convert to double; an absent key or a non-number reads as "expected a
// number", and a non-finite result is refused the same way.
Result<double> NamespaceArgs::number(std::string_view key) const {
  const Json* v = find(key);
  if (!v || !v->is_number()) return invalid(key, "a number");
  double d = v->get<double>();
  if (!std::isfinite(d)) return invalid(key, "a number");
  return d;
}

// A signed integer is accepted only when it is at least 0, so -1 is refused while 5 stored signed
// becomes 5; floats, strings and absent keys are all refused.
Result<uint64_t> NamespaceArgs::u64(std::string_view key) const {
  const Json* v = find(key);
  if (v && v->is_number_unsigned()) return v->get<uint64_t>();
  if (v && v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return invalid(key, "an unsigned integer");
}

// Returns a copy; an absent key and an explicit null both give null, so the caller cannot tell
// them apart.
Json NamespaceArgs::value(std::string_view key) const {
  const Json* v = find(key);
  return v ? *v : Json(nullptr);
}

// ---- Commands this platform does not carry out -------------------------------------------------

namespace {

// The resource families: pages build no images, menus or tray items of their own. The tray
// icon and its menu are the shell's, and a page's menu is the one it pops up whole
// (plugin:menu|popup); none of these needs a handle the page keeps.
constexpr std::string_view kNoImages = "pages make no images (the tray and window icons are the shell's own)";
constexpr std::string_view kNoMenus =
    "pages build no menus item by item: a page pops its menu up whole with plugin:menu|popup";
constexpr std::string_view kNoTray = "the tray icon and its menu are the shell's own; pages reach them through the "
                                     "application's commands (set_badge_count, set_wake_word_menu, ...)";
constexpr std::string_view kNoResources =
    "no shell resource is made for a page (no image, menu or tray item); the updater keeps and drops its own handles";
// The interface only asks for the permission and notifies; the desktop's notification service
// keeps nothing a page could manage through these.
constexpr std::string_view kNotifyOnly =
    "the interface only notifies: the desktop's notification service keeps no channels, action types or "
    "pending list for a page, and the shell withdraws nothing it showed";

// The entries are full command names paired with one of the reasons above; unsupported_text joins
// them into the answer a page receives.
constexpr UnsupportedCommand kUnsupported[] = {
    {"plugin:image|from_bytes", kNoImages}, {"plugin:image|from_path", kNoImages}, {"plugin:image|new", kNoImages},
    {"plugin:image|rgba", kNoImages}, {"plugin:image|size", kNoImages},
    {"plugin:menu|append", kNoMenus}, {"plugin:menu|create_default", kNoMenus}, {"plugin:menu|get", kNoMenus},
    {"plugin:menu|insert", kNoMenus}, {"plugin:menu|is_checked", kNoMenus}, {"plugin:menu|is_enabled", kNoMenus},
    {"plugin:menu|items", kNoMenus}, {"plugin:menu|new", kNoMenus}, {"plugin:menu|prepend", kNoMenus},
    {"plugin:menu|remove", kNoMenus}, {"plugin:menu|remove_at", kNoMenus}, {"plugin:menu|set_accelerator", kNoMenus},
    {"plugin:menu|set_as_app_menu", kNoMenus}, {"plugin:menu|set_as_help_menu", kNoMenus},
    {"plugin:menu|set_as_window_menu", kNoMenus}, {"plugin:menu|set_as_windows_menu", kNoMenus},
    {"plugin:menu|set_checked", kNoMenus}, {"plugin:menu|set_enabled", kNoMenus}, {"plugin:menu|set_icon", kNoMenus},
    {"plugin:menu|set_text", kNoMenus}, {"plugin:menu|text", kNoMenus},
    {"plugin:notification|batch", kNotifyOnly}, {"plugin:notification|cancel", kNotifyOnly},
    {"plugin:notification|check_permissions", kNotifyOnly}, {"plugin:notification|create_channel", kNotifyOnly},
    {"plugin:notification|delete_channel", kNotifyOnly}, {"plugin:notification|get_active", kNotifyOnly},
    {"plugin:notification|get_pending", kNotifyOnly}, {"plugin:notification|list_channels", kNotifyOnly},
    {"plugin:notification|register_action_types", kNotifyOnly},
    {"plugin:notification|register_listener", kNotifyOnly}, {"plugin:notification|remove_active", kNotifyOnly},
    {"plugin:notification|show", kNotifyOnly},
    {"plugin:resources|close", kNoResources},
    {"plugin:tray|get_by_id", kNoTray}, {"plugin:tray|new", kNoTray}, {"plugin:tray|remove_by_id", kNoTray},
    {"plugin:tray|set_icon", kNoTray}, {"plugin:tray|set_icon_as_template", kNoTray}, {"plugin:tray|set_menu", kNoTray},
    {"plugin:tray|set_show_menu_on_left_click", kNoTray}, {"plugin:tray|set_temp_dir_path", kNoTray},
    {"plugin:tray|set_title", kNoTray}, {"plugin:tray|set_title_as_template", kNoTray},
    {"plugin:tray|set_tooltip", kNoTray}, {"plugin:tray|set_visible", kNoTray},
    // The engine's inspector would let anyone at the keyboard run script in the app's pages.
    {"plugin:webview|internal_toggle_devtools", "the web views are built without developer tools"},
    {"plugin:window|activity_name", "a window on this desktop belongs to no Android activity"},
    {"plugin:window|scene_identifier", "a window on this desktop belongs to no iOS scene"},
};

}  // namespace

// The span views the static table, so it stays valid for the whole program.
std::span<const UnsupportedCommand> unsupported_namespace_commands() { return kUnsupported; }

// For example the tray entry gives "plugin:tray|new is not supported on this platform: " followed
// by kNoTray.
std::string unsupported_text(const UnsupportedCommand& command) {
  return std::string(command.name) + " is not supported on this platform: " + std::string(command.reason);
}

// ---- The shell's own namespaces -----------------------------------------------------------------

namespace {

// Positions become {"x","y"} and sizes {"width","height"}; monitor_json and the webview queries
// reuse these shapes.
Json position_json(PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }

// No monitor becomes JSON null. The work area rectangle is split into the same position and size
// shapes as the monitor's own bounds.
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

// A successful action answers null; a failed one passes its error on unchanged.
Result<Json> done(const Status& s) {
  if (!s.ok()) return fail(s.error());
  return Json(nullptr);
}

// An error result is handed on without calling to_json; otherwise to_json's value becomes the
// command's JSON answer.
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
  // The action is captured by copy, so the body stays valid after on_window returns; the label is
  // resolved on each call before the action runs.
  return [action](Shell& shell, const NamespaceCall& call) -> Result<Json> {
    auto label = target(call);
    if (!label.ok()) return std::move(label).take_error();
    return action(shell, *label);
  };
}

// A window query: one of the target window's facts.
template <class F>
NamespaceBody fact(F pick) {
  // Each query fetches the window's whole WindowFacts and converts just the one field pick
  // returns; a failed fetch answers with its error.
  return on_window([pick](Shell& s, const std::string& l) {
    return mapped(s.window_facts(l), [&](const WindowFacts& f) { return Json(pick(f)); });
  });
}

}  // namespace

// Registers each namespace as a table of names and bodies; the path table comes from
// add_path_namespace, called between webview and event.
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
             // Answers 1.0 when the window is on no monitor, instead of failing.
             return mapped(s.current_monitor(l),
                           [](const std::optional<Monitor>& m) { return Json(m ? m->scale_factor : 1.0); });
           })},
          {"get_all_windows", [](Shell& s, const NamespaceCall&) -> Result<Json> { return Json(s.window_labels()); }},
          {"primary_monitor",
           [](Shell& s, const NamespaceCall&) -> Result<Json> { return monitor_json(s.primary_monitor()); }},
          {"available_monitors",
           [](Shell& s, const NamespaceCall&) -> Result<Json> {
             // Each monitor is converted with monitor_json; with no monitors the answer is an
             // empty array.
             Json list = Json::array();
             for (const auto& m : s.monitors()) list.push_back(monitor_json(m));
             return list;
           }},
          {"cursor_position",
           [](Shell& s, const NamespaceCall&) -> Result<Json> { return mapped(s.cursor_position(), position_json); }},
          {"monitor_from_point",
           [](Shell& s, const NamespaceCall& call) -> Result<Json> {
             // x is read before y, so when both are bad only the x error is reported; each must be
             // a finite number.
             auto x = call.args.number("x");
             if (!x.ok()) return std::move(x).take_error();
             auto y = call.args.number("y");
             if (!y.ok()) return std::move(y).take_error();
             // A point on no monitor answers null through monitor_json.
             return monitor_json(s.monitor_from_point(*x, *y));
           }},
          {"title", fact([](const WindowFacts& f) { return f.title; })},
          {"inner_position", fact([](const WindowFacts& f) { return position_json(f.inner_position); })},
          {"outer_size", fact([](const WindowFacts& f) { return size_json(f.outer_size); })},
          {"is_focused", fact([](const WindowFacts& f) { return f.focused; })},
          {"is_maximized", fact([](const WindowFacts& f) { return f.maximized; })},
          {"is_minimized", fact([](const WindowFacts& f) { return f.minimized; })},
          {"is_fullscreen", fact([](const WindowFacts& f) { return f.fullscreen; })},
          {"is_decorated", fact([](const WindowFacts& f) { return f.decorated; })},
          {"is_resizable", fact([](const WindowFacts& f) { return f.resizable; })},
          {"is_maximizable", fact([](const WindowFacts& f) { return f.maximizable; })},
          {"is_minimizable", fact([](const WindowFacts& f) { return f.minimizable; })},
          {"is_closable", fact([](const WindowFacts& f) { return f.closable; })},
          {"is_enabled", fact([](const WindowFacts& f) { return f.enabled; })},
          {"is_always_on_top", fact([](const WindowFacts& f) { return f.always_on_top; })},
          {"theme", fact([](const WindowFacts& f) { return f.theme; })},
          // What the title bar's own maximise button does (a double click on a page's drag area).
          {"internal_toggle_maximize",
           on_window([](Shell& s, const std::string& l) { return done(s.toggle_maximize(l)); })},
      });

  // Every window holds one web view, labelled as its window.
  shell.add_namespace(
      "webview",
      {
          {"get_all_webviews",
           [](Shell& s, const NamespaceCall&) -> Result<Json> {
             Json list = Json::array();
             // Each entry is {windowLabel, label} with the same value in both.
             for (const auto& label : s.window_labels()) list.push_back(Json{{"windowLabel", label}, {"label", label}});
             return list;
           }},
          {"webview_position", on_window([](Shell& s, const std::string& l) {
             // Both queries read the same webview bounds; position takes x and y, size takes width
             // and height.
             return mapped(s.webview_bounds(l), [](const PhysicalRect& r) { return position_json({r.x, r.y}); });
           })},
          {"webview_size", on_window([](Shell& s, const std::string& l) {
             return mapped(s.webview_bounds(l), [](const PhysicalRect& r) { return size_json({r.width, r.height}); });
           })},
      });

  add_path_namespace(shell);

  shell.add_namespace(
      "event",
      {
          {"emit",
           [](Shell& s, const NamespaceCall& call) -> Result<Json> {
             // The event name is required; the payload is optional and an absent one is emitted as
             // null.
             auto event = call.args.text("event");
             if (!event.ok()) return std::move(event).take_error();
             return done(s.emit(*event, call.args.value("payload")));
           }},
          {"emit_to",
           [](Shell& s, const NamespaceCall& call) -> Result<Json> {
             // target is checked before event, so a call missing both reports the target.
             auto target = call.args.text("target");
             if (!target.ok()) return std::move(target).take_error();
             auto event = call.args.text("event");
             if (!event.ok()) return std::move(event).take_error();
             return done(s.emit_to(*target, *event, call.args.value("payload")));
           }},
          // The bridge's own listen() needs neither: these are for a page that listens through
          // a channel of its own ({event, handler: <channel>}); it gets the events that reach
          // its window.
          {"listen",
           [](Shell& s, const NamespaceCall& call) -> Result<Json> {
             auto event = call.args.text("event");
             if (!event.ok()) return std::move(event).take_error();
             // The listener is tied to the calling window; a refusal from channels() is reworded
             // to blame the handler argument and keeps the reason it gave.
             auto id = s.channels().listen(call.window_label, call.args.value("handler"), *event);
             if (!id.ok())
               return fail("invalid args `handler` for command `" + call.args.command() + "`: " + id.error());
             // The listener's id is answered so a later unlisten can pass it as eventId.
             return Json(*id);
           }},
          {"unlisten",
           [](Shell& s, const NamespaceCall& call) -> Result<Json> {
             auto event = call.args.text("event");
             if (!event.ok()) return std::move(event).take_error();
             // event is still required although unlisten uses only the id; eventId must be a
             // non-negative integer.
             auto id = call.args.u64("eventId");
             if (!id.ok()) return std::move(id).take_error();
             // A listener already gone is no error: the page wanted it gone.
             (void)s.channels().unlisten(call.window_label, *id);
             // Answers null whether or not a listener was removed.
             return Json(nullptr);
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
             // An absent or null code exits with 0; a code like 1.5 or "3" is refused before any
             // exit is requested.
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
             // With no open_allowed check set in the context, every path is refused; otherwise the
             // check decides before the shell opens anything.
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
          // The shell is built with the program: its version is the program's.
          {"shell_version", [](Shell& s, const NamespaceCall&) -> Result<Json> { return Json(s.context().version); }},
          // Installed as a plain folder (make install), from no package format.
          {"bundle_type", [](Shell&, const NamespaceCall&) -> Result<Json> { return Json(nullptr); }},
          // Application events (a phone's back button, resume and pause) never happen on this
          // desktop: a listener is taken and never called.
          {"register_listener",
           [](Shell&, const NamespaceCall& call) -> Result<Json> {
             // The event name is validated so a malformed call still fails, yet no listener is
             // stored.
             auto event = call.args.text("event");
             if (!event.ok()) return std::move(event).take_error();
             return Json(nullptr);
           }},
          {"remove_listener",
           [](Shell&, const NamespaceCall& call) -> Result<Json> {
             auto event = call.args.text("event");
             if (!event.ok()) return std::move(event).take_error();
             // Both arguments are checked for shape only; nothing is registered, so there is
             // nothing to remove.
             auto id = call.args.u64("channelId");
             if (!id.ok()) return std::move(id).take_error();
             return Json(nullptr);
           }},
      });
}

}  // namespace workers::shell
