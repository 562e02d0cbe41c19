/*
 * Simulated desktop shell. Every platform call is logged through record, can be made to fail by
 * name, and otherwise changes in-memory windows, monitors, tray, dialogs and folders. Work is
 * posted to queue() and run by pump from begin, run_loop, settle or wait_for, so dialog answers
 * and command replies arrive from the loop as on a real desktop. Scripted input methods press
 * hotkeys, choose tray items, send window events and invoke commands. A process-wide map keyed by
 * identifier acts as the single-instance guard across shells.
 */
#include "shell/sim/sim_shell.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace workers::shell::sim {

namespace {

// Running instances by identifier: the simulated single-instance guard.
std::mutex g_instances_mutex;
// Shared by every shell in the process and guarded by g_instances_mutex; an entry lives from a
// successful single-instance build until quit_loop or destruction.
std::map<std::string, SimShell*> g_instances;

// Error text for every label lookup that finds no window.
const char* kNoWindow = "window not found";

}  // namespace

// Every shell starts with one 1920x1080 primary monitor, sim-0, whose work area is 1920x1040; the
// first other monitor added replaces it.
SimShell::SimShell() {
  add_monitor(Monitor{"sim-0", {0, 0}, {1920, 1080}, {0, 0, 1920, 1040}, 1.0}, true);
}

// Only a shell that claimed its identifier erases it; a shell that handed over never registered.
SimShell::~SimShell() {
  std::lock_guard lock(g_instances_mutex);
  if (registered_instance_) g_instances.erase(context().identifier);
}

void SimShell::add_monitor(Monitor monitor, bool primary) {
  // The first monitor added by a test replaces the default one.
  if (monitors_.size() == 1 && monitors_[0].name == "sim-0") monitors_.clear();
  monitors_.push_back(std::move(monitor));
  // The new monitor becomes primary when asked or when it is the only one; adding a second,
  // non-primary monitor leaves primary_ at 0.
  if (primary || monitors_.size() == 1) primary_ = monitors_.size() - 1;
}

// Not logged; cursor_position_impl returns this position.
void SimShell::set_pointer(PhysicalPosition position) { pointer_ = position; }

// Later calls named `call` still log, but return `error` until clear_failures; a second fail_call
// for the same name replaces the text.
void SimShell::fail_call(const std::string& call, const std::string& error) {
  std::lock_guard lock(log_mutex_);
  failures_[call] = error;
}

void SimShell::clear_failures() {
  std::lock_guard lock(log_mutex_);
  failures_.clear();
}

std::vector<std::string> SimShell::call_log() const {
  std::lock_guard lock(log_mutex_);
  return log_;
}

void SimShell::clear_call_log() {
  std::lock_guard lock(log_mutex_);
  log_.clear();
}

// Every platform call passes through here. The entry is the call name, plus a space and the detail
// when it is not empty. An injected failure for that name is returned only after logging, so tests
// see failed calls in the log too.
Status SimShell::record(const std::string& call, const std::string& detail) {
  std::lock_guard lock(log_mutex_);
  log_.push_back(detail.empty() ? call : call + " " + detail);
  auto it = failures_.find(call);
  if (it != failures_.end()) return fail(it->second);
  return {};
}

// ---- Loop ----------------------------------------------------------------------------------------

Result<BuildOutcome> SimShell::build_backend() {
  if (auto s = record("build"); !s.ok()) return std::move(s).take_error();
  // Runs before the single-instance check, so a launch that later hands over still sets its
  // startup URLs.
  if (has_plugin(Plugin::DeepLink)) set_startup_urls(startup_args_);
  // A second shell with an identifier already claimed hands its startup arguments to the running
  // shell. They are deferred to that shell's loop with a fixed working directory, and this shell
  // reports HandedOver instead of running.
  if (has_plugin(Plugin::SingleInstance)) {
    std::lock_guard lock(g_instances_mutex);
    auto it = g_instances.find(context().identifier);
    if (it != g_instances.end()) {
      SimShell* running = it->second;
      auto argv = startup_args_;
      (void)running->queue().defer(
          [running, argv]() mutable { running->deliver_second_launch(std::move(argv), "/sim/cwd"); });
      return BuildOutcome::HandedOver;
    }
    // The first shell to build with this identifier claims it.
    g_instances[context().identifier] = this;
    registered_instance_ = true;
  }
  return BuildOutcome::Run;
}

void SimShell::deliver_second_launch(std::vector<std::string> argv, std::string cwd) {
  (void)record("second_launch");
  fire_second_instance(argv, cwd);
}

// The handler is installed before the first pump, so anything queued before begin runs with the
// handler in place.
void SimShell::begin(RunEventHandler handler) {
  start_run(std::move(handler));
  pump();
}

// Drains repeatedly because drained work may queue more; stops early once quit is set.
void SimShell::pump() {
  while (!quit_ && queue().has_pending()) queue().drain();
}

// Sleeps until woken, quit or work is pending; woken_ is reset under the lock, so one wake causes
// one extra pass.
void SimShell::run_loop() {
  while (!quit_) {
    {
      std::unique_lock lock(wake_mutex_);
      wake_cv_.wait(lock, [&] { return woken_ || quit_ || queue().has_pending(); });
      woken_ = false;
    }
    pump();
  }
}

// quit_ is set under wake_mutex_ so a waiter cannot miss it between checking its predicate and
// sleeping. Quitting also frees the identifier for a later shell.
void SimShell::quit_loop() {
  {
    std::lock_guard lock(wake_mutex_);
    quit_ = true;
  }
  wake_cv_.notify_all();
  std::lock_guard lock(g_instances_mutex);
  if (registered_instance_) {
    g_instances.erase(context().identifier);
    registered_instance_ = false;
  }
}

void SimShell::wake_loop() {
  {
    std::lock_guard lock(wake_mutex_);
    woken_ = true;
  }
  wake_cv_.notify_all();
}

// Only logs and raises a flag; nothing is restarted here.
void SimShell::relaunch() {
  (void)record("relaunch");
  relaunched_ = true;
}

// Returns on quit, when no task runs and nothing is queued, or at the deadline. Each wait lasts at
// most 1 ms, so task completion is rechecked even when nothing wakes the loop.
void SimShell::settle(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pump();
    if (quit_ || (tasks_idle() && !queue().has_pending())) return;
    std::unique_lock lock(wake_mutex_);
    wake_cv_.wait_for(lock, std::chrono::milliseconds(1), [&] { return woken_ || queue().has_pending(); });
    woken_ = false;
  }
}

// Returns whether the answer arrived. Quit or the deadline ends the wait with done as it stands,
// so callers must check the result.
bool SimShell::wait_for(const std::shared_ptr<SimAnswer>& answer, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    if (answer->done || quit_) return answer->done;
    std::unique_lock lock(wake_mutex_);
    if (!wake_cv_.wait_until(lock, deadline, [&] { return woken_ || queue().has_pending(); })) return answer->done;
    woken_ = false;
  }
}

// ---- Scripted input ---------------------------------------------------------------------------------

void SimShell::press_hotkey(const KeyCombination& combination) { hold_hotkey(combination, 0); }

// repeats is ignored: one Pressed on this thread, then one Released fired from a separate thread
// and joined, so the release has happened by the time this returns.
void SimShell::hold_hotkey(const KeyCombination& combination, int /*repeats*/) {
  (void)record("hotkey", std::to_string(combination.id));
  // Key repeats while held are swallowed by the facility: one press, one release.
  fire_hotkey(combination, HotkeyState::Pressed);
  std::thread release([&] { fire_hotkey(combination, HotkeyState::Released); });
  release.join();
}

// Unknown or disabled items and a missing tray are ignored. Check items flip before the handler
// runs, so it sees the new state. The handler is copied first, so it stays alive even if it
// replaces the tray.
void SimShell::choose_tray_item(const std::string& id) {
  MenuItemSpec* item = find_item(id);
  if (!item || !item->enabled || !tray_) return;
  if (item->kind == MenuItemSpec::Kind::Check) item->checked = !item->checked;
  auto handler = tray_->on_menu;
  if (handler) handler(*this, id);
}

// Does nothing without a tray or an icon handler.
void SimShell::send_tray_icon_event(const TrayIconEvent& event) {
  if (tray_ && tray_->on_icon) tray_->on_icon(*this, event);
}

// Answers are consumed by later dialogs in call order; nullopt cancels a dialog.
void SimShell::answer_next_dialog(std::optional<std::vector<std::string>> answer) {
  dialog_answers_.push_back(std::move(answer));
}

// Focused and Moved update the window before handlers see the event. Only a close request not
// marked prevented removes the window and returns true. Every other event, or an unknown label,
// returns false.
bool SimShell::send_window_event(const std::string& label, WindowEvent event) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  if (event.kind() == WindowEventKind::Focused) it->second.focused = event.focused();
  if (event.kind() == WindowEventKind::Moved) it->second.position = event.position();
  // Copied because the window may be erased below.
  auto handlers = it->second.options.event_handlers;
  fire_window_event(label, event, handlers);
  if (event.kind() != WindowEventKind::CloseRequested || event.close_prevented()) return false;
  windows_.erase(label);
  // Removing the last window requests exit with no code.
  window_destroyed(label);
  // The last window gone: the shell asks to exit without a code.
  if (windows_.empty()) request_exit(std::nullopt);
  return true;
}

void SimShell::open_urls(const std::vector<std::string>& urls) { fire_new_urls(urls); }

// Returns at once with an answer not yet done, and the command is dispatched from the loop. The
// reply may come from any thread; it is deferred to the loop, or written at once when defer fails.
std::shared_ptr<SimAnswer> SimShell::invoke(const std::string& label, const std::string& origin,
                                            const std::string& command, InvokeBody body, Headers headers) {
  auto answer = std::make_shared<SimAnswer>();
  Invocation inv;
  inv.command = command;
  inv.body = std::move(body);
  inv.headers = std::move(headers);
  inv.window_label = label;
  inv.origin = origin;
  inv.reply = Reply([this, answer](bool ok, const Json& value) {
    // Replies may come from a task; hand them to the loop like the real endpoint does.
    auto deliver = [answer, ok, value] {
      answer->ok = ok;
      answer->value = value;
      answer->done = true;
    };
    if (!queue().defer(deliver).ok()) deliver();
  });
  (void)queue().defer([this, inv = std::move(inv)]() mutable { dispatch_invocation(std::move(inv)); });
  return answer;
}

// Uses the app's own origin. Waits only up to wait_for's timeout, so the returned copy may still
// have done false.
SimAnswer SimShell::invoke_and_wait(const std::string& label, const std::string& command, InvokeBody body,
                                    Headers headers) {
  auto answer = invoke(label, context().app_origin(), command, std::move(body), std::move(headers));
  wait_for(answer);
  return *answer;
}

// ---- Windows -------------------------------------------------------------------------------------

const SimWindow* SimShell::window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

SimWindow* SimShell::window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// Like window(), but an unknown label becomes the "window not found" error.
Result<SimWindow*> SimShell::find(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(kNoWindow);
  return &it->second;
}

// Logical size is scaled by the primary monitor's factor, rounded, then centred in its work area.
// For example, 800x600 at 1.5 becomes 1200x900 and, in the default 1920x1040 work area, lands at
// (360, 70). A duplicate label fails after logging, and a hidden window never starts focused.
Status SimShell::create_window_impl(WindowOptions options) {
  if (auto s = record("create_window", options.label); !s.ok()) return s;
  if (windows_.count(options.label)) return fail("a window with label `" + options.label + "` already exists");
  const Monitor& m = monitors_.at(primary_);
  SimWindow w;
  w.size = {static_cast<uint32_t>(std::lround(options.width * m.scale_factor)),
            static_cast<uint32_t>(std::lround(options.height * m.scale_factor))};
  // The 64-bit difference lets a window larger than the work area get a negative offset instead of
  // wrapping.
  w.position = {m.work_area.x + static_cast<int32_t>((int64_t{m.work_area.width} - w.size.width) / 2),
                m.work_area.y + static_cast<int32_t>((int64_t{m.work_area.height} - w.size.height) / 2)};
  w.visible = options.visible;
  w.focused = options.visible && options.focused;
  // New windows show the app's own page, so events reach them.
  w.page_origin = context().app_origin();
  w.options = std::move(options);
  windows_.emplace(w.options.label, std::move(w));
  return {};
}


// Body shared by the window operations: log, return an injected failure, look the window up, apply
// the change, then succeed. The change is passed as __VA_ARGS__, so braces and commas inside it
// pass through.
#define SIM_WINDOW_OP(call, detail, ...)                  \
  if (auto s = record(call, detail); !s.ok()) return s;  \
  auto found = find(label);                               \
  if (!found.ok()) return std::move(found).take_error();  \
  SimWindow& w = **found;                                 \
  __VA_ARGS__;                                            \
  return {};

Status SimShell::show_impl(const std::string& label) { SIM_WINDOW_OP("show", label, w.visible = true) }
Status SimShell::hide_impl(const std::string& label) {
  SIM_WINDOW_OP("hide", label, (w.visible = false, w.focused = false))
}
Status SimShell::unminimize_impl(const std::string& label) { SIM_WINDOW_OP("unminimize", label, w.minimized = false) }
// Exactly one window ends up focused: focus is taken from all others first.
Status SimShell::set_focus_impl(const std::string& label) {
  SIM_WINDOW_OP("set_focus", label, {
    for (auto& [other_label, other] : windows_) other.focused = false;
    w.focused = true;
  })
}
Status SimShell::set_ignore_cursor_events_impl(const std::string& label, bool ignore) {
  SIM_WINDOW_OP("set_ignore_cursor_events", label + (ignore ? " true" : " false"), w.ignore_cursor = ignore)
}
Status SimShell::start_dragging_impl(const std::string& label) { SIM_WINDOW_OP("start_dragging", label, ++w.drags) }
Status SimShell::clear_browsing_data_impl(const std::string& label) {
  SIM_WINDOW_OP("clear_browsing_data", label, ++w.browsing_data_cleared)
}
Status SimShell::set_size_impl(const std::string& label, PhysicalSize size) {
  SIM_WINDOW_OP("set_size", label + " " + std::to_string(size.width) + "x" + std::to_string(size.height), w.size = size)
}
Status SimShell::set_position_impl(const std::string& label, PhysicalPosition p) {
  SIM_WINDOW_OP("set_position", label + " " + std::to_string(p.x) + "," + std::to_string(p.y), w.position = p)
}
// Centres on the whole monitor the window overlaps most, not its work area. It falls back to the
// primary when there is no overlap or the lookup fails. The center entry is logged before the
// current_monitor entry it triggers.
Status SimShell::center_impl(const std::string& label) {
  SIM_WINDOW_OP("center", label, {
    auto monitor = current_monitor_impl(label);
    const Monitor& m = monitor.ok() && monitor->has_value() ? **monitor : monitors_.at(primary_);
    w.position = {m.position.x + static_cast<int32_t>((int64_t{m.size.width} - w.size.width) / 2),
                  m.position.y + static_cast<int32_t>((int64_t{m.size.height} - w.size.height) / 2)};
  })
}
#undef SIM_WINDOW_OP

Result<bool> SimShell::is_visible_impl(const std::string& label) {
  if (auto s = record("is_visible", label); !s.ok()) return std::move(s).take_error();
  auto found = find(label);
  if (!found.ok()) return std::move(found).take_error();
  return (*found)->visible;
}

Result<PhysicalPosition> SimShell::outer_position_impl(const std::string& label) {
  if (auto s = record("outer_position", label); !s.ok()) return std::move(s).take_error();
  auto found = find(label);
  if (!found.ok()) return std::move(found).take_error();
  return (*found)->position;
}

Result<PhysicalSize> SimShell::inner_size_impl(const std::string& label) {
  if (auto s = record("inner_size", label); !s.ok()) return std::move(s).take_error();
  auto found = find(label);
  if (!found.ok()) return std::move(found).take_error();
  return (*found)->size;
}

// Not a real handle: next_handle_ plus the label's hash mod 4096, so a label gives the same value
// while next_handle_ is unchanged; the window must exist.
Result<uint64_t> SimShell::native_handle_impl(const std::string& label) {
  if (auto s = record("native_handle", label); !s.ok()) return std::move(s).take_error();
  auto found = find(label);
  if (!found.ok()) return std::move(found).take_error();
  return next_handle_ + std::hash<std::string>{}(label) % 0x1000;
}

// ---- Monitors ------------------------------------------------------------------------------------

std::vector<Monitor> SimShell::monitors_impl() { return monitors_; }

// An injected failure appears only as nullopt, the same as having no monitor.
std::optional<Monitor> SimShell::primary_monitor_impl() {
  if (!record("primary_monitor").ok() || monitors_.empty()) return std::nullopt;
  return monitors_.at(primary_);
}

Result<std::optional<Monitor>> SimShell::current_monitor_impl(const std::string& label) {
  if (auto s = record("current_monitor", label); !s.ok()) return std::move(s).take_error();
  auto found = find(label);
  if (!found.ok()) return std::move(found).take_error();
  const SimWindow& w = **found;
  return monitor_with_largest_overlap({w.position.x, w.position.y, w.size.width, w.size.height}, monitors_);
}

Result<PhysicalPosition> SimShell::cursor_position_impl() {
  if (auto s = record("cursor_position"); !s.ok()) return std::move(s).take_error();
  return pointer_;
}

// ---- Events ----------------------------------------------------------------------------------------

Status SimShell::deliver_event_impl(const std::string& label, const std::string& event, const Json& payload) {
  if (auto s = record(label.empty() ? "emit" : "emit_to", (label.empty() ? "" : label + " ") + event); !s.ok())
    return s;
  // An empty label reaches every window. Whatever the label, only windows whose page origin is an
  // app page get the event.
  for (auto& [window_label, w] : windows_) {
    if (!label.empty() && window_label != label) continue;
    if (!context().is_app_page(w.page_origin)) continue;
    w.events.emplace_back(event, payload);
  }
  return {};
}

// ---- Tray ---------------------------------------------------------------------------------------------

Status SimShell::create_tray_impl(TraySpec spec) {
  // The tooltip is kept apart from the spec, so set_tray_tooltip_impl changes tray_tooltip_ while
  // tray_->tooltip keeps the first text. A second create_tray replaces the whole tray.
  if (auto s = record("create_tray", spec.id); !s.ok()) return s;
  tray_tooltip_ = spec.tooltip;
  tray_ = std::move(spec);
  return {};
}

std::optional<TraySpec> SimShell::tray() const { return tray_; }

// Returns the first item with this id, searching only the top-level menu; nullptr without a tray.
MenuItemSpec* SimShell::find_item(const std::string& id) {
  if (!tray_) return nullptr;
  for (auto& item : tray_->menu)
    if (item.id == id) return &item;
  return nullptr;
}

// const_cast only reuses the lookup; the item is handed out as const.
const MenuItemSpec* SimShell::menu_item(const std::string& id) const {
  return const_cast<SimShell*>(this)->find_item(id);
}

Status SimShell::set_tray_tooltip_impl(const std::string& text) {
  if (auto s = record("set_tray_tooltip", text); !s.ok()) return s;
  if (!tray_) return fail("no tray icon");
  tray_tooltip_ = text;
  return {};
}

// Body shared by the item setters: log, return an injected failure, then require the item; a
// missing item fails with its id in the text.
#define SIM_ITEM_OP(call, id, body)                       \
  if (auto s = record(call, id); !s.ok()) return s;      \
  MenuItemSpec* item = find_item(id);                     \
  if (!item) return fail("menu item not found: " + (id)); \
  body;                                                   \
  return {};

Status SimShell::set_menu_item_text_impl(const std::string& id, const std::string& text) {
  SIM_ITEM_OP("set_menu_item_text", id, item->text = text)
}
Status SimShell::set_menu_item_enabled_impl(const std::string& id, bool enabled) {
  SIM_ITEM_OP("set_menu_item_enabled", id, item->enabled = enabled)
}
Status SimShell::set_menu_item_checked_impl(const std::string& id, bool checked) {
  SIM_ITEM_OP("set_menu_item_checked", id, item->checked = checked)
}
#undef SIM_ITEM_OP

// Reads the stored flag, which choose_tray_item flips for check items.
Result<bool> SimShell::menu_item_checked_impl(const std::string& id) {
  if (auto s = record("menu_item_checked", id); !s.ok()) return std::move(s).take_error();
  MenuItemSpec* item = find_item(id);
  if (!item) return fail("menu item not found: " + id);
  return item->checked;
}

// ---- Hotkeys, dialogs, links, folders --------------------------------------------------------------

Status SimShell::register_hotkey_impl(const KeyCombination& c) { return record("register_hotkey", std::to_string(c.id)); }

Status SimShell::unregister_hotkey_impl(const KeyCombination& c) {
  return record("unregister_hotkey", std::to_string(c.id));
}

// Logged under pick_folder_dialog or pick_files_dialog with the parent label. The answer is taken
// now, in call order, but handed to done only when the loop next runs; with no scripted answer the
// dialog cancels.
Status SimShell::show_file_dialog_impl(FileDialogOptions options, DialogCallback done) {
  if (auto s = record(options.folder ? "pick_folder_dialog" : "pick_files_dialog", options.parent_label); !s.ok())
    return s;
  dialogs_shown_.push_back(options);
  std::optional<std::vector<std::string>> answer;
  if (!dialog_answers_.empty()) {
    answer = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
  }
  // The dialog answers later, from the loop, as a real one does.
  (void)queue().defer([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
  return {};
}

// Kept in call order only after a successful log.
Status SimShell::register_url_scheme_impl(const std::string& scheme) {
  if (auto s = record("register_url_scheme", scheme); !s.ok()) return s;
  url_schemes_.push_back(scheme);
  return {};
}

Status SimShell::open_url_impl(const std::string& url) {
  if (auto s = record("open_url", url); !s.ok()) return s;
  opened_urls_.push_back(url);
  return {};
}

namespace {
// Turns an unset folder into an error such as "no download directory".
Result<std::filesystem::path> folder_or_error(const std::optional<std::filesystem::path>& dir, const char* what) {
  if (!dir) return fail(std::string("no ") + what + " directory");
  return *dir;
}
}  // namespace

// Each folder query logs first, so an injected failure wins over an unset folder.
Result<std::filesystem::path> SimShell::app_data_dir_impl() {
  if (auto s = record("app_data_dir"); !s.ok()) return std::move(s).take_error();
  return folder_or_error(app_data_, "app data");
}
Result<std::filesystem::path> SimShell::resource_dir_impl() {
  if (auto s = record("resource_dir"); !s.ok()) return std::move(s).take_error();
  return folder_or_error(resources_, "resource");
}
Result<std::filesystem::path> SimShell::download_dir_impl() {
  if (auto s = record("download_dir"); !s.ok()) return std::move(s).take_error();
  return folder_or_error(downloads_, "download");
}

}  // namespace workers::shell::sim
