// The window shell: the program's one door to the loop, threads, managed state, events,
// windows, monitors, the pointer, single instance and command dispatch. The desktop's
// other facilities (tray, hotkeys, dialogs, deep links, known folders) are ports of their
// own (facility.h). Two platforms: shell/gtk (the desktop) and shell/sim (an in-memory
// desktop for tests). Only shell/gtk includes platform headers.
//
// Threads: every public method may be called from any thread. Off the main thread
// it posts its work to the main thread and waits for the answer; on the main thread
// it runs at once. Methods answer a value or an error text (Result / Status).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/url.h"
#include "runtime/main_queue.h"
#include "runtime/reply_channel.h"
#include "runtime/result.h"
#include "runtime/unique_function.h"
#include "runtime/worker_pool.h"
#include "shell/key_combination.h"

namespace workers::shell {

// Objects keep the order their members were added in: records go to pages with their keys
// in declared order.
using Json = nlohmann::ordered_json;
class Shell;

// ---- Geometry: physical pixels unless a name says logical -------------------------------

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalRect&) const = default;
  bool contains(int64_t px, int64_t py) const {
    return px >= x && py >= y && px < int64_t{x} + width && py < int64_t{y} + height;
  }
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalRect work_area;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// The monitor a window rectangle overlaps most; none when it overlaps none.
std::optional<Monitor> monitor_with_largest_overlap(const PhysicalRect& rect, const std::vector<Monitor>& monitors);

// ---- Windows --------------------------------------------------------------------------

enum class WindowEventKind { Focused, Moved, CloseRequested };

// A window event as its handlers see it. Only a close request can be refused.
class WindowEvent {
 public:
  WindowEvent(WindowEventKind kind, bool focused = false, PhysicalPosition position = {})
      : kind_(kind), focused_(focused), position_(position) {}
  WindowEventKind kind() const { return kind_; }
  bool focused() const { return focused_; }
  PhysicalPosition position() const { return position_; }
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool focused_;
  PhysicalPosition position_;
  bool close_prevented_ = false;
};

// What a window's read-only queries answer, read in one visit to the main thread.
struct WindowFacts {
  std::string title;
  PhysicalPosition inner_position;  // the client area's top-left corner on the screen
  PhysicalSize outer_size;          // the client area with the frame the window manager draws
  bool focused = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool enabled = true;
  bool always_on_top = false;
  std::string theme = "light";  // "light" or "dark": the desktop's scheme as the window shows it
};

// Called on the main thread, inside the platform's event callback: do no window work
// here (defer it), only refuse a close or read state.
using WindowEventHandler = std::function<void(Shell&, const std::string& label, WindowEvent&)>;
// Called on the main thread before a main-frame navigation; false cancels it.
using NavigationHandler = std::function<bool(const std::string& url)>;

struct WindowOptions {
  std::string label;
  std::string route;  // relative to the app-content origin, e.g. "index.html#/palette"
  std::string title;
  double width = 800;  // logical pixels (inner size)
  double height = 600;
  std::optional<std::pair<double, double>> min_size;  // logical
  bool resizable = true;
  bool visible = true;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool all_workspaces = false;  // shown on every virtual desktop
  bool shadow = true;
  bool focused = true;  // focused when created
  bool drag_drop_handler = true;
  bool background_throttling = true;
  // False: the page is not loaded with the window but at load_page() or the window's first
  // show or focus, so a hidden window that may never be used holds no page meanwhile.
  bool load_page = true;
  NavigationHandler on_navigation;
  std::vector<WindowEventHandler> event_handlers;  // called in order
};

// ---- Run events -------------------------------------------------------------------------

enum class RunEventKind { Ready, ExitRequested, Exit };

class RunEvent {
 public:
  RunEvent(RunEventKind kind, std::optional<int> code = std::nullopt) : kind_(kind), code_(code) {}
  RunEventKind kind() const { return kind_; }
  // The exit code an exit request carries; none when the last window went away.
  std::optional<int> code() const { return code_; }
  void prevent_exit() { exit_prevented_ = true; }
  bool exit_prevented() const { return exit_prevented_; }

 private:
  RunEventKind kind_;
  std::optional<int> code_;
  bool exit_prevented_ = false;
};

using RunEventHandler = std::function<void(Shell&, RunEvent&)>;

// Sent to every page on the app-content origin once an exit goes ahead, before the exit event:
// each page stores what it holds, and the exit waits until every page has handled the event
// (a promise its listener returns included), at most kBeforeExitCap in all.
inline constexpr const char* kBeforeExitEvent = "workers://before-exit";
inline constexpr std::chrono::milliseconds kBeforeExitCap{1000};

// The set-up routine; runs once, on the main thread, at ready.
using SetupHook = UniqueFunction<Status(Shell&)>;

// ---- Commands ---------------------------------------------------------------------------

// Header names are lower case.
using Headers = std::map<std::string, std::string>;
using RawBody = std::vector<uint8_t>;
// Either a JSON object of named arguments or the raw bytes of the request body.
using InvokeBody = std::variant<Json, RawBody>;

// The answer of one command: resolved with a JSON value or rejected with one, exactly
// once. Dropping an unused reply rejects the call, so a page never waits forever.
class Reply {
 public:
  using Deliver = std::function<void(bool ok, const Json& value)>;
  Reply() = default;
  explicit Reply(Deliver deliver) : deliver_(std::move(deliver)) {}
  Reply(Reply&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(const Json& value) { send(true, value); }
  void reject(const Json& value) { send(false, value); }
  void reject(const std::string& text) { send(false, Json(text)); }
  bool used() const { return !deliver_; }

 private:
  void send(bool ok, const Json& value);
  Deliver deliver_;
};

struct Invocation {
  std::string command;
  InvokeBody body = Json::object();
  // The whole header map only for the commands that read headers (set_header_readers);
  // any other call carries just its "content-type", which decides how its body is read.
  Headers headers;
  std::string window_label;  // from the request's web view, never from the page
  std::string origin;        // the request's Origin header
  Reply reply;
};

// The application's command handler: answers whether it handled the name. When it
// did, the reply was used or handed to a task; when not, the shell rejects the call.
using CommandHandler = std::function<bool(Shell&, Invocation&)>;

// Decides whether a call may run: allowed, or refused with a text.
struct AuthorityRequest {
  std::string_view command;
  std::string_view origin;
  std::string_view window_label;
  bool namespace_command;  // a command of the shell's own namespaces ("plugin:<ns>|<name>")
};
using Authority = std::function<Status(const AuthorityRequest&)>;

// ---- App content ---------------------------------------------------------------------------

struct AppRequest {
  std::string uri;  // the whole request URI
  std::string method;
  Headers headers;
};

struct AppResponse {
  int status = 200;
  std::string content_type;
  Headers headers;
  std::vector<uint8_t> body;
};

// Serves the app-content origin; runs on a worker thread.
using AppRequestHandler = std::function<AppResponse(const AppRequest&)>;

// What the shell is built from.
struct ShellContext {
  std::string identifier;    // reverse-DNS id; names the per-user data folder
  std::string product_name;  // window-class and automation name
  std::string version;
  std::string app_scheme;    // app-content origin is "<app_scheme>://localhost"
  std::string ipc_scheme;    // commands are POSTed to "<ipc_scheme>://localhost/<command>"
  AppRequestHandler serve;
  Authority authority;  // required: build() refuses a context without one
  std::vector<uint8_t> window_icon_png;  // empty: the platform default
  std::vector<std::string> deep_link_schemes;  // start-up arguments with these schemes are links
  std::string dev_url;  // the development server's URL; its origin counts as the app's too
  // Whether a page may have a URL opened by the system handler.
  std::function<bool(const std::string&)> open_allowed;
  // Builds with the tests only: the stand-in service addresses the app's pages use instead of
  // their built-in ones (null: none).
  Json test_services;
  std::string app_origin() const { return app_scheme + "://localhost"; }
  // Whether `url` is one of the app's own pages: on the app-content origin (scheme, host and
  // port), or with `with_dev_origin` on the development server's origin too. Every "is this
  // our page?" decision asks here; only the main window's navigation counts the dev origin,
  // since nothing vouches for what listens on that port.
  bool is_app_page(std::string_view url, bool with_dev_origin = false) const {
    return net::is_app_page(url, app_origin(), with_dev_origin ? std::string_view(dev_url) : std::string_view());
  }
};

// A second launch's arguments (program path first) and working directory.
using SecondInstanceHandler =
    std::function<void(Shell&, const std::vector<std::string>& argv, const std::string& cwd)>;

// The facilities, registered on the builder in order; build() initialises them in
// that order (the single-instance guard hands a second launch over there).
enum class Plugin { ShellOpen, Notifications, Updater, Process, DeepLink, SingleInstance, GlobalShortcut };
const char* plugin_name(Plugin plugin);

using ListenerId = uint64_t;

class Facility;
class Channels;
struct NamespaceCommand;
struct NamespaceCall;
// Runs on the main thread; its value resolves the call, its error rejects it (namespaces.h).
using NamespaceBody = std::function<Result<Json>(Shell&, const NamespaceCall&)>;
// Where a namespace body runs: on the main thread, or on a worker for one that waits on
// the network or the disk (it must then reach windows only through the shell's methods).
enum class NamespaceRuns { Main, Worker };

// What build() found: go on, or this launch was handed to the running instance.
enum class BuildOutcome { Run, HandedOver };

// ---- The shell ---------------------------------------------------------------------------

class Shell {
 public:
  virtual ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Building (before run, on the main thread).
  void add_plugin(Plugin plugin);
  const std::vector<Plugin>& plugins() const { return plugins_; }
  bool has_plugin(Plugin plugin) const;
  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
  // The command names whose calls need the request's headers (a saved download's file name).
  // Copying every header of every call costs each command; the rest go without.
  void set_header_readers(std::set<std::string, std::less<>> commands) { header_readers_ = std::move(commands); }
  bool reads_headers(std::string_view command) const { return header_readers_.contains(command); }
  void set_setup(SetupHook hook) { setup_ = std::move(hook); }
  void set_second_instance_handler(SecondInstanceHandler handler) { second_instance_ = std::move(handler); }
  Result<BuildOutcome> build(ShellContext context);
  // Runs the event loop on the calling thread until an exit goes ahead; answers the
  // exit code. The caller ends the process with it: nothing else runs after the loop.
  int run(RunEventHandler handler);
  const ShellContext& context() const { return context_; }

  // Managed state, one value per type, registered once and found by type.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(states_mutex_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(value));
    if (inserted) state_order_.emplace_back(typeid(T));
    return inserted;
  }
  template <class T>
  T* try_state() const {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  // Shared, for a thread that may outlive the lookup table while the shell goes away.
  template <class T>
  std::shared_ptr<T> shared_state() const {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  template <class T>
  T& state() const {
    T* found = try_state<T>();
    if (!found) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
    return *found;
  }
  std::vector<std::type_index> managed_order() const {
    std::lock_guard lock(states_mutex_);
    return state_order_;
  }

  // The platform's facility of interface T (tray.h, hotkeys.h, ...), made on first use;
  // throws std::logic_error when the platform has none.
  template <class T>
  T& facility() {
    Facility* found = find_facility(std::type_index(typeid(T)));
    if (!found) throw std::logic_error(std::string("facility not available on this platform: ") + typeid(T).name());
    return static_cast<T&>(*found);
  }

  // A namespace's commands ("plugin:<ns>|<name>"); throws std::logic_error on a name taken twice.
  void add_namespace(std::string_view ns, std::vector<NamespaceCommand> commands);
  bool has_namespace_command(std::string_view full_name) const;
  // Streamed results of commands, per calling window (channels.h).
  Channels& channels() { return *channels_; }

  // Main thread and tasks.
  bool is_main_thread() const { return queue_.is_main_thread(); }
  // Inline on the main thread; queued otherwise; fails once the loop has ended.
  Status run_on_main_thread(Job job) { return queue_.post(std::move(job)); }
  // Always queued, even on the main thread: runs after the current event, and jobs run
  // in the order they were queued; fails once the loop has ended.
  Status queue_on_main_thread(Job job) { return queue_.defer(std::move(job)); }
  void spawn(Job job) { pool_.spawn(std::move(job)); }
  // Ends the process with 101 once the loop has ended (held until then on the loop).
  void fatal_stop(const std::string& message);
  // Sees every fatal stop first (the crash-report client captures it there).
  void set_fatal_observer(std::function<void(const std::string&)> observer) { fatal_observer_ = std::move(observer); }
  std::optional<std::string> fatal_message() const;

  // Exit and restart. An exit request goes through the run-event handler, which may refuse it;
  // one that goes ahead gives the pages their moment (kBeforeExitEvent), then the exit event
  // runs and the loop ends. Requests made meanwhile are dropped: an exit happens once.
  void request_exit(std::optional<int> code);
  void restart();
  bool restart_requested() const;
  // How long an exit waits at most for the pages to answer kBeforeExitEvent (tests shorten it).
  void set_before_exit_cap(std::chrono::milliseconds cap) { before_exit_cap_ = cap; }

  // Windows, by label.
  Status create_window(WindowOptions options);
  // Answered from the shell's own registry, without the main thread: a lookup works
  // even after the loop has ended.
  bool has_window(const std::string& label) const;
  std::vector<std::string> window_labels() const;
  // Loads a window's page created with `load_page` false; nothing when it is loaded already.
  Status load_page(const std::string& label);
  Status show(const std::string& label);
  Status hide(const std::string& label);
  Status unminimize(const std::string& label);
  Status set_focus(const std::string& label);
  Result<bool> is_visible(const std::string& label);
  Status center(const std::string& label);
  Result<PhysicalPosition> outer_position(const std::string& label);
  Result<PhysicalSize> inner_size(const std::string& label);
  Status set_size(const std::string& label, PhysicalSize size);
  Status set_position(const std::string& label, PhysicalPosition position);
  Status set_ignore_cursor_events(const std::string& label, bool ignore);
  Status start_dragging(const std::string& label);
  // Clears a window's browsing data and answers once the web engine has finished, so what the
  // caller does next comes after the clear. It waits for the main loop: never call it there.
  Status clear_browsing_data(const std::string& label);
  Result<uint64_t> native_handle(const std::string& label);
  Result<WindowFacts> window_facts(const std::string& label);
  // Maximises a window the user may resize, or restores it when maximised; a window of fixed
  // size stays as it is (it has no maximise button either).
  Status toggle_maximize(const std::string& label);
  // The web view of a window: where it sits in the window's client area, and its size.
  Result<PhysicalRect> webview_bounds(const std::string& label);

  // Monitors and the pointer.
  std::vector<Monitor> monitors();
  std::optional<Monitor> primary_monitor();
  std::optional<Monitor> monitor_from_point(double x, double y);
  Result<std::optional<Monitor>> current_monitor(const std::string& label);
  Result<PhysicalPosition> cursor_position();
  // A reader of the pointer for another thread, which never wakes the main loop: for a
  // watcher that polls the pointer (the dock's, while it waits hidden). It owns what it
  // needs, so it may outlive the shell. Main thread.
  std::function<Result<PhysicalPosition>()> off_loop_pointer() { return off_loop_pointer_impl(); }
  // Called on the main thread, after the platform's event, whenever a monitor was plugged in
  // or unplugged or the screen's layout changed: a window may now stand on no monitor.
  void add_monitors_changed_handler(std::function<void(Shell&)> handler);

  // Events. Pages receive them only when they are on the app-content origin.
  Status emit(const std::string& event, const Json& payload);
  Status emit_to(const std::string& label, const std::string& event, const Json& payload);
  ListenerId listen(const std::string& event, std::function<void(const Json&)> handler);
  void unlisten(ListenerId id);

  // The command endpoint: every page request comes through here, on the main thread.
  // Origin and capability checks, the shell's own namespace commands, then the handler.
  void dispatch_invocation(Invocation invocation);

  // The system handler for a URL (browser, mail program).
  Status open_url(const std::string& url);

 protected:
  Shell();
  // Each platform's destructor calls this first: facilities go while the platform is whole.
  void destroy_facilities();
  // The name the platform's facilities are registered under ("gtk", "sim").
  virtual std::string_view platform_name() const = 0;

  // run() is start_run(), run_loop(), finish_run(); the simulated desktop steps them itself.
  void start_run(RunEventHandler handler);
  int finish_run();

  // Platforms implement these; each runs on the main thread.
  virtual Result<BuildOutcome> build_platform() = 0;
  // Runs the loop until quit_loop(); calls queue().drain() when woken.
  virtual void run_loop() = 0;
  virtual void quit_loop() = 0;
  virtual void wake_loop() = 0;
  // Ends this process and starts the program anew; called after the exit event.
  virtual void relaunch() = 0;

  virtual Status create_window_impl(WindowOptions options) = 0;
  virtual Status load_page_impl(const std::string& label) = 0;
  virtual Status show_impl(const std::string& label) = 0;
  virtual Status hide_impl(const std::string& label) = 0;
  virtual Status unminimize_impl(const std::string& label) = 0;
  virtual Status set_focus_impl(const std::string& label) = 0;
  virtual Result<bool> is_visible_impl(const std::string& label) = 0;
  virtual Status center_impl(const std::string& label) = 0;
  virtual Result<PhysicalPosition> outer_position_impl(const std::string& label) = 0;
  virtual Result<PhysicalSize> inner_size_impl(const std::string& label) = 0;
  virtual Status set_size_impl(const std::string& label, PhysicalSize size) = 0;
  virtual Status set_position_impl(const std::string& label, PhysicalPosition position) = 0;
  virtual Status set_ignore_cursor_events_impl(const std::string& label, bool ignore) = 0;
  virtual Status start_dragging_impl(const std::string& label) = 0;
  // Starts the clear; `done` runs on the main thread once the engine has finished.
  virtual void clear_browsing_data_impl(const std::string& label, UniqueFunction<void(Status)> done) = 0;
  virtual Result<uint64_t> native_handle_impl(const std::string& label) = 0;
  virtual Result<WindowFacts> window_facts_impl(const std::string& label) = 0;
  virtual Status toggle_maximize_impl(const std::string& label) = 0;
  virtual Result<PhysicalRect> webview_bounds_impl(const std::string& label) = 0;

  virtual std::vector<Monitor> monitors_impl() = 0;
  virtual std::optional<Monitor> primary_monitor_impl() = 0;
  virtual Result<std::optional<Monitor>> current_monitor_impl(const std::string& label) = 0;
  virtual Result<PhysicalPosition> cursor_position_impl() = 0;
  virtual std::function<Result<PhysicalPosition>()> off_loop_pointer_impl() = 0;

  // Pushes an event into the pages: one label, or every window when label is empty.
  virtual Status deliver_event_impl(const std::string& label, const std::string& event, const Json& payload) = 0;
  // Pushes an event into every page on the app origin and answers the labels of the windows it
  // reached. `handled` runs on the main thread once per reached window, after this returns, when
  // that page's listeners are done with the event (the promises they return settled), or when
  // the page can no longer answer (it went, its web process ended); never for a page that hangs.
  virtual std::vector<std::string> deliver_awaited_event_impl(const std::string& event, const Json& payload,
                                                              std::function<void(const std::string& label)> handled) = 0;

  virtual Status open_url_impl(const std::string& url) = 0;

  // For platforms: deliver what the platform reported.
  void fire_window_event(const std::string& label, WindowEvent& event, const std::vector<WindowEventHandler>& handlers);
  void fire_second_instance(const std::vector<std::string>& argv, const std::string& cwd);
  // The monitors changed: the handlers run after the current event.
  void fire_monitors_changed();
  // A window the platform destroyed (its close went ahead).
  void window_destroyed(const std::string& label);

  MainQueue& queue() { return queue_; }
  bool tasks_idle() const { return pool_.idle(); }
  // Runs `fn` on the main thread and waits for its answer.
  template <class F>
  auto on_main(F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (queue_.is_main_thread()) return fn();
    auto [sender, receiver] = reply_channel<R>();
    auto posted = queue_.post([fn = std::forward<F>(fn), sender = std::move(sender)]() mutable { sender.send(fn()); });
    auto answer = posted.ok() ? receiver.recv() : Result<R>(std::move(posted).take_error());
    if (answer.ok()) return std::move(answer).value();
    // Plain answers (a flag, a list) have no error form: the loop is gone, answer empty.
    if constexpr (std::is_constructible_v<R, Error>) {
      return R(std::move(answer).take_error());
    } else {
      return R{};
    }
  }

 private:
  friend class Facility;
  Facility* find_facility(std::type_index type);
  void run_namespace_command(Invocation& invocation);
  void deliver_run_event(RunEvent& event);
  struct BeforeExit;
  void before_exit(int code);
  void end_before_exit(const std::shared_ptr<BeforeExit>& wait);
  void exit_now(int code);

  MainQueue queue_;
  WorkerPool pool_;
  ShellContext context_;
  std::vector<Plugin> plugins_;
  CommandHandler command_handler_;
  std::set<std::string, std::less<>> header_readers_;
  SetupHook setup_;
  SecondInstanceHandler second_instance_;
  RunEventHandler run_handler_;
  std::function<void(const std::string&)> fatal_observer_;

  mutable std::mutex states_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::type_index> state_order_;

  // Recursive: a facility's constructor may reach another facility.
  mutable std::recursive_mutex facilities_mutex_;
  std::map<std::type_index, std::unique_ptr<Facility>> facilities_;
  std::vector<Facility*> facility_order_;  // as made
  std::map<std::string, std::pair<NamespaceBody, NamespaceRuns>, std::less<>> namespace_commands_;  // by full name
  std::shared_ptr<Channels> channels_;

  mutable std::mutex mutex_;  // guards what follows
  std::map<ListenerId, std::pair<std::string, std::function<void(const Json&)>>> listeners_;
  std::vector<std::function<void(Shell&)>> monitors_changed_handlers_;
  ListenerId next_listener_ = 1;
  std::vector<std::string> windows_;
  std::optional<std::string> fatal_;
  std::optional<int> exit_code_;
  bool restart_ = false;
  bool exiting_ = false;  // an exit went ahead: the pages' moment or the exit itself
  std::chrono::milliseconds before_exit_cap_ = kBeforeExitCap;
};

// Runs `body` on the main thread and blocks for its answer. A post the loop no longer
// takes answers the loop's error; a job dropped unrun answers "receiving on a closed channel".
template <class T, class F>
Result<T> call_on_main_thread(Shell& shell, F body) {
  auto [sender, receiver] = reply_channel<Result<T>>();
  auto posted = shell.run_on_main_thread(
      [body = std::move(body), sender = std::move(sender), &shell]() mutable { sender.send(body(shell)); });
  if (!posted.ok()) return std::move(posted).take_error();
  auto answer = receiver.recv();
  if (!answer.ok()) return std::move(answer).take_error();
  return std::move(answer).value();
}

}  // namespace workers::shell
