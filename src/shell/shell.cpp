#include "shell/shell.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>

#include "shell/link_args.h"

namespace workers::shell {

namespace {
constexpr const char* kDroppedAnswer = "the command ended without an answer";
}

// ---- Reply ----------------------------------------------------------------------------------

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (deliver_) send(false, Json(kDroppedAnswer));
    deliver_ = std::exchange(other.deliver_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (deliver_) send(false, Json(kDroppedAnswer));
}

void Reply::send(bool ok, const Json& value) {
  auto deliver = std::exchange(deliver_, nullptr);
  if (deliver) deliver(ok, value);
}

const char* plugin_name(Plugin plugin) {
  switch (plugin) {
    case Plugin::ShellOpen: return "shell";
    case Plugin::Notifications: return "notification";
    case Plugin::Updater: return "updater";
    case Plugin::Process: return "process";
    case Plugin::DeepLink: return "deep-link";
    case Plugin::SingleInstance: return "single-instance";
    case Plugin::GlobalShortcut: return "global-shortcut";
  }
  return "?";
}

// ---- Building and running ----------------------------------------------------------------------

Shell::Shell() { queue_.set_wake([this] { wake_loop(); }); }

Shell::~Shell() = default;

void Shell::add_plugin(Plugin plugin) { plugins_.push_back(plugin); }

bool Shell::has_plugin(Plugin plugin) const {
  for (Plugin p : plugins_)
    if (p == plugin) return true;
  return false;
}

Result<BuildOutcome> Shell::build(ShellContext context) {
  queue_.bind_to_current_thread();
  context_ = std::move(context);
  return build_backend();
}

int Shell::run(RunEventHandler handler) {
  start_run(std::move(handler));
  run_loop();
  return finish_run();
}

void Shell::start_run(RunEventHandler handler) {
  run_handler_ = std::move(handler);
  queue_.bind_to_current_thread();
  // Ready is delivered from inside the loop, once it is running.
  (void)queue_.defer([this] {
    if (fatal_message()) return;
    if (setup_) {
      SetupHook setup = std::move(setup_);
      setup_ = nullptr;
      Status status = [&]() -> Status {
        try {
          return setup(*this);
        } catch (const std::exception& e) {
          return fail(e.what());
        }
      }();
      if (!status.ok()) {
        fatal_stop("Failed to setup app: error encountered during setup hook: " + status.error());
        return;
      }
    }
    RunEvent ready(RunEventKind::Ready);
    deliver_run_event(ready);
  });
}

int Shell::finish_run() {
  queue_.close();
  std::lock_guard lock(mutex_);
  if (fatal_) return 101;
  return exit_code_.value_or(0);
}

void Shell::deliver_run_event(RunEvent& event) {
  if (!run_handler_) return;
  try {
    run_handler_(*this, event);
  } catch (const std::exception& e) {
    fatal_stop(e.what());
  }
}

void Shell::fatal_stop(const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    if (fatal_) return;
    fatal_ = message;
  }
  if (fatal_observer_) fatal_observer_(message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  if (queue_.is_main_thread()) {
    quit_loop();
  } else {
    (void)queue_.post([this] { quit_loop(); });
  }
}

std::optional<std::string> Shell::fatal_message() const {
  std::lock_guard lock(mutex_);
  return fatal_;
}

void Shell::request_exit(std::optional<int> code) {
  (void)queue_.defer([this, code] {
    {
      std::lock_guard lock(mutex_);
      if (exiting_) return;
    }
    RunEvent request(RunEventKind::ExitRequested, code);
    deliver_run_event(request);
    if (request.exit_prevented()) return;
    exit_now(code.value_or(0));
  });
}

void Shell::exit_now(int code) {
  {
    std::lock_guard lock(mutex_);
    exiting_ = true;
    exit_code_ = code;
  }
  RunEvent exit(RunEventKind::Exit, code);
  deliver_run_event(exit);
  bool restart;
  {
    std::lock_guard lock(mutex_);
    restart = restart_;
  }
  if (restart) relaunch();
  quit_loop();
}

void Shell::restart() {
  {
    std::lock_guard lock(mutex_);
    restart_ = true;
  }
  // The restart's own code lets the exit request go ahead; the process then ends with 0.
  request_exit(0);
}

bool Shell::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_;
}

// ---- Windows, monitors: marshalled to the main thread ------------------------------------------

Status Shell::create_window(WindowOptions options) {
  std::string label = options.label;
  Status created =
      on_main([this, options = std::move(options)]() mutable { return create_window_impl(std::move(options)); });
  if (created.ok()) {
    std::lock_guard lock(mutex_);
    windows_.push_back(label);
  }
  return created;
}

bool Shell::has_window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return std::find(windows_.begin(), windows_.end(), label) != windows_.end();
}

std::vector<std::string> Shell::window_labels() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

void Shell::window_destroyed(const std::string& label) {
  std::lock_guard lock(mutex_);
  std::erase(windows_, label);
}
Status Shell::show(const std::string& label) { return on_main([&] { return show_impl(label); }); }
Status Shell::hide(const std::string& label) { return on_main([&] { return hide_impl(label); }); }
Status Shell::unminimize(const std::string& label) { return on_main([&] { return unminimize_impl(label); }); }
Status Shell::set_focus(const std::string& label) { return on_main([&] { return set_focus_impl(label); }); }
Result<bool> Shell::is_visible(const std::string& label) { return on_main([&] { return is_visible_impl(label); }); }
Status Shell::center(const std::string& label) { return on_main([&] { return center_impl(label); }); }
Result<PhysicalPosition> Shell::outer_position(const std::string& label) {
  return on_main([&] { return outer_position_impl(label); });
}
Result<PhysicalSize> Shell::inner_size(const std::string& label) {
  return on_main([&] { return inner_size_impl(label); });
}
Status Shell::set_size(const std::string& label, PhysicalSize size) {
  return on_main([&] { return set_size_impl(label, size); });
}
Status Shell::set_position(const std::string& label, PhysicalPosition position) {
  return on_main([&] { return set_position_impl(label, position); });
}
Status Shell::set_ignore_cursor_events(const std::string& label, bool ignore) {
  return on_main([&] { return set_ignore_cursor_events_impl(label, ignore); });
}
Status Shell::start_dragging(const std::string& label) { return on_main([&] { return start_dragging_impl(label); }); }
Status Shell::clear_browsing_data(const std::string& label) {
  return on_main([&] { return clear_browsing_data_impl(label); });
}
Result<uint64_t> Shell::native_handle(const std::string& label) {
  return on_main([&] { return native_handle_impl(label); });
}

std::vector<Monitor> Shell::monitors() { return on_main([&] { return monitors_impl(); }); }
std::optional<Monitor> Shell::primary_monitor() { return on_main([&] { return primary_monitor_impl(); }); }

// Our own lookup: the platform's answers the nearest monitor even for a point on none.
std::optional<Monitor> Shell::monitor_from_point(double x, double y) {
  for (const Monitor& m : monitors()) {
    double left = m.position.x, top = m.position.y;
    if (x >= left && y >= top && x < left + m.size.width && y < top + m.size.height) return m;
  }
  return std::nullopt;
}

Result<std::optional<Monitor>> Shell::current_monitor(const std::string& label) {
  return on_main([&] { return current_monitor_impl(label); });
}
Result<PhysicalPosition> Shell::cursor_position() { return on_main([&] { return cursor_position_impl(); }); }

std::optional<Monitor> monitor_with_largest_overlap(const PhysicalRect& rect, const std::vector<Monitor>& monitors) {
  std::optional<Monitor> best;
  int64_t best_area = 0;
  for (const Monitor& m : monitors) {
    int64_t left = std::max<int64_t>(rect.x, m.position.x);
    int64_t top = std::max<int64_t>(rect.y, m.position.y);
    int64_t right = std::min<int64_t>(int64_t{rect.x} + rect.width, int64_t{m.position.x} + m.size.width);
    int64_t bottom = std::min<int64_t>(int64_t{rect.y} + rect.height, int64_t{m.position.y} + m.size.height);
    int64_t area = std::max<int64_t>(0, right - left) * std::max<int64_t>(0, bottom - top);
    if (area > best_area) {
      best_area = area;
      best = m;
    }
  }
  return best;
}

// ---- Events -----------------------------------------------------------------------------------------

Status Shell::emit(const std::string& event, const Json& payload) {
  std::vector<std::function<void(const Json&)>> local;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : listeners_)
      if (entry.first == event) local.push_back(entry.second);
  }
  for (auto& fn : local) fn(payload);
  return on_main([&] { return deliver_event_impl("", event, payload); });
}

Status Shell::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  return on_main([&] { return deliver_event_impl(label, event, payload); });
}

ListenerId Shell::listen(const std::string& event, std::function<void(const Json&)> handler) {
  std::lock_guard lock(mutex_);
  ListenerId id = next_listener_++;
  listeners_[id] = {event, std::move(handler)};
  return id;
}

void Shell::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

// ---- Tray, hotkeys, dialogs, links, folders ------------------------------------------------------------

Status Shell::create_tray(TraySpec spec) {
  return on_main([this, spec = std::move(spec)]() mutable { return create_tray_impl(std::move(spec)); });
}
Status Shell::set_tray_tooltip(const std::string& text) { return on_main([&] { return set_tray_tooltip_impl(text); }); }
Status Shell::set_menu_item_text(const std::string& id, const std::string& text) {
  return on_main([&] { return set_menu_item_text_impl(id, text); });
}
Status Shell::set_menu_item_enabled(const std::string& id, bool enabled) {
  return on_main([&] { return set_menu_item_enabled_impl(id, enabled); });
}
Status Shell::set_menu_item_checked(const std::string& id, bool checked) {
  return on_main([&] { return set_menu_item_checked_impl(id, checked); });
}
Result<bool> Shell::menu_item_checked(const std::string& id) {
  return on_main([&] { return menu_item_checked_impl(id); });
}

namespace {
constexpr const char* kNoHotkeys = "the global shortcut facility is not initialised";
constexpr const char* kNoDeepLinks = "the deep-link facility is not initialised";
}  // namespace

Status Shell::register_hotkey(const KeyCombination& combination) {
  if (!has_plugin(Plugin::GlobalShortcut)) return fail(kNoHotkeys);
  {
    std::lock_guard lock(mutex_);
    if (hotkeys_.count(combination.id)) return {};
  }
  Status status = on_main([&] { return register_hotkey_impl(combination); });
  if (status.ok()) {
    std::lock_guard lock(mutex_);
    hotkeys_[combination.id] = combination;
  }
  return status;
}

Status Shell::unregister_hotkey(const KeyCombination& combination) {
  if (!has_plugin(Plugin::GlobalShortcut)) return fail(kNoHotkeys);
  Status status = on_main([&] { return unregister_hotkey_impl(combination); });
  if (status.ok()) {
    std::lock_guard lock(mutex_);
    hotkeys_.erase(combination.id);
  }
  return status;
}

bool Shell::is_hotkey_registered(const KeyCombination& combination) {
  std::lock_guard lock(mutex_);
  return hotkeys_.count(combination.id) > 0;
}

void Shell::fire_hotkey(const KeyCombination& combination, HotkeyState state) {
  {
    std::lock_guard lock(mutex_);
    if (!hotkeys_.count(combination.id)) return;
  }
  if (hotkey_handler_) hotkey_handler_(*this, combination, state);
}

Status Shell::show_file_dialog(FileDialogOptions options, DialogCallback done) {
  return on_main([this, options = std::move(options), done = std::move(done)]() mutable {
    return show_file_dialog_impl(std::move(options), std::move(done));
  });
}

Status Shell::register_url_scheme(const std::string& scheme) {
  if (!has_plugin(Plugin::DeepLink)) return fail(kNoDeepLinks);
  return on_main([&] { return register_url_scheme_impl(scheme); });
}

std::vector<std::string> Shell::startup_urls() {
  std::lock_guard lock(mutex_);
  return startup_urls_;
}

void Shell::set_startup_urls(const std::vector<std::string>& argv) {
  std::vector<std::string> urls;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (auto link = scheme_link(argv[i], context_.deep_link_schemes)) urls.push_back(std::move(*link));
  }
  std::lock_guard lock(mutex_);
  startup_urls_ = std::move(urls);
}

void Shell::on_new_urls(UrlsHandler handler) {
  std::lock_guard lock(mutex_);
  url_handlers_.push_back(std::move(handler));
}

void Shell::fire_new_urls(const std::vector<std::string>& urls) {
  std::vector<UrlsHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = url_handlers_;
  }
  for (auto& h : handlers) h(*this, urls);
}

void Shell::fire_second_instance(const std::vector<std::string>& argv, const std::string& cwd) {
  if (second_instance_) second_instance_(*this, argv, cwd);
}

void Shell::fire_window_event(const std::string& label, WindowEvent& event,
                              const std::vector<WindowEventHandler>& handlers) {
  for (const auto& handler : handlers) {
    try {
      handler(*this, label, event);
    } catch (const std::exception& e) {
      fatal_stop(e.what());
      return;
    }
  }
}

Status Shell::open_url(const std::string& url) { return on_main([&] { return open_url_impl(url); }); }

Result<std::filesystem::path> Shell::app_data_dir() { return on_main([&] { return app_data_dir_impl(); }); }
Result<std::filesystem::path> Shell::resource_dir() { return on_main([&] { return resource_dir_impl(); }); }
Result<std::filesystem::path> Shell::download_dir() { return on_main([&] { return download_dir_impl(); }); }

// ---- The command endpoint ------------------------------------------------------------------------------

namespace {
constexpr std::string_view kNamespacePrefix = "plugin:";
}

void Shell::dispatch_invocation(Invocation invocation) {
  const bool namespaced = invocation.command.rfind(kNamespacePrefix, 0) == 0;
  const std::string expected_origin = context_.app_origin();
  if (context_.authority) {
    Status allowed = context_.authority(
        AuthorityRequest{invocation.command, invocation.origin, invocation.window_label, namespaced});
    if (!allowed.ok()) {
      invocation.reply.reject(allowed.error());
      return;
    }
  } else if (invocation.origin != expected_origin) {
    // Without an authority only the app's own pages may call anything.
    invocation.reply.reject("command " + invocation.command + " not allowed from origin " + invocation.origin);
    return;
  }
  if (namespaced) {
    if (!run_namespace_command(invocation))
      invocation.reply.reject("command " + invocation.command + " not found");
    return;
  }
  bool handled = false;
  try {
    handled = command_handler_ && command_handler_(*this, invocation);
  } catch (const std::exception& e) {
    fatal_stop(e.what());
    return;
  }
  if (!handled) invocation.reply.reject("command " + invocation.command + " not found");
}

bool Shell::run_namespace_command(Invocation& inv) {
  const std::string name = inv.command.substr(kNamespacePrefix.size());
  const Json* args = std::get_if<Json>(&inv.body);
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    if (!args || !args->is_object() || !args->contains(key) || !(*args)[key].is_string()) return std::nullopt;
    return (*args)[key].get<std::string>();
  };
  auto answer = [&](const Status& s) {
    if (s.ok()) inv.reply.resolve(nullptr);
    else inv.reply.reject(s.error());
  };
  // Window commands act on the calling window unless the page names another one.
  std::string label = text_arg("label").value_or(inv.window_label);

  if (name == "window|show") return answer(show(label)), true;
  if (name == "window|hide") return answer(hide(label)), true;
  if (name == "window|set_focus") return answer(set_focus(label)), true;
  if (name == "window|start_dragging") return answer(start_dragging(label)), true;
  if (name == "event|emit" || name == "event|emit_to") {
    auto event = text_arg("event");
    if (!event) return inv.reply.reject("invalid args `event` for command `" + name + "`"), true;
    Json payload = args && args->contains("payload") ? (*args)["payload"] : Json(nullptr);
    if (name == "event|emit") return answer(emit(*event, payload)), true;
    auto target = text_arg("target");
    if (!target) return inv.reply.reject("invalid args `target` for command `" + name + "`"), true;
    return answer(emit_to(*target, *event, payload)), true;
  }
  if (name == "deep-link|get_current") {
    auto urls = startup_urls();
    inv.reply.resolve(urls.empty() ? Json(nullptr) : Json(urls));
    return true;
  }
  if (name == "process|restart") {
    inv.reply.resolve(nullptr);
    restart();
    return true;
  }
  if (name == "process|exit") {
    int code = args && args->contains("code") && (*args)["code"].is_number_integer() ? (*args)["code"].get<int>() : 0;
    inv.reply.resolve(nullptr);
    request_exit(code);
    return true;
  }
  if (name == "app|version") return inv.reply.resolve(context_.version), true;
  if (name == "app|name") return inv.reply.resolve(context_.product_name), true;
  if (name == "shell|open") {
    auto path = text_arg("path");
    if (!path) return inv.reply.reject("invalid args `path` for command `" + name + "`"), true;
    if (!context_.open_allowed || !context_.open_allowed(*path))
      return inv.reply.reject("the URL is not allowed to be opened: " + *path), true;
    return answer(open_url(*path)), true;
  }
  return false;
}

}  // namespace workers::shell
