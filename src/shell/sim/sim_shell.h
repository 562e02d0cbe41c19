// An in-memory desktop for tests: monitors with work areas and fractional scales, a
// pointer, windows with geometry and visibility, a log of every call in order,
// injected failures, second launches, and page requests with a chosen origin and window
// that go through the shell's own command endpoint. Its loop runs on the thread that
// builds it, so main-thread rules hold. Each facility has its own file beside this one
// (tray.h: menu choices, hotkeys.h: presses and held keys, dialogs.h: answers,
// deep_links.h: handed-over links, folders.h: the folders). Windows have no frame: their
// inner and outer geometry agree, and the web view fills the window.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace workers::shell::sim {

struct SimWindow {
  WindowOptions options;
  PhysicalPosition position;
  PhysicalSize size;  // inner, physical
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool ignore_cursor = false;
  int browsing_data_cleared = 0;
  int drags = 0;
  // The origin of the loaded page: the app origin unless a test changes it; empty while a
  // window created without its page has not loaded it.
  std::string page_origin;
  std::vector<std::pair<std::string, Json>> events;  // events delivered to the page
  // Whether the page answers an event the shell waits for (before an exit) as soon as the loop
  // turns; one that does not holds its answers until the test gives them (answer_held_events).
  bool answers_events = true;
  std::vector<std::function<void()>> held_answers;
};

struct SimAnswer {
  bool done = false;
  bool ok = false;
  Json value;
};

class SimShell final : public Shell {
 public:
  SimShell();
  ~SimShell() override;

  // ---- The desktop's make-up ----
  void add_monitor(Monitor monitor, bool primary = false);
  // Unplugs the monitor named `name`; windows on it stay where they stood. The first
  // remaining one becomes primary if it was, and the shell hears of the change as it
  // would from the platform.
  void remove_monitor(const std::string& name);
  void set_pointer(PhysicalPosition position);
  // The desktop's colour scheme, "light" (the default) or "dark".
  void set_theme(std::string theme) { theme_ = std::move(theme); }
  // The simulated process's arguments (program path first): start-up links, a second launch.
  void set_startup_args(std::vector<std::string> argv) { startup_args_ = std::move(argv); }
  const std::vector<std::string>& startup_args() const { return startup_args_; }

  // Every later call of `call` (the method name, e.g. "show", "create_window") fails with `error`.
  void fail_call(const std::string& call, const std::string& error);
  void clear_failures();
  // Calls in order, e.g. "show main", "register_hotkey 34078782".
  std::vector<std::string> call_log() const;
  void clear_call_log();
  // Logs a call and answers its injected failure, if any (the facilities log through it too).
  Status record(const std::string& call, const std::string& detail = "");
  // Queues a job for the loop, as a platform callback would arrive.
  Status defer(Job job) { return queue().defer(std::move(job)); }

  // ---- Stepping the loop from the test thread ----
  // Starts the run (ready is queued) and pumps once.
  void begin(RunEventHandler handler);
  // Runs queued jobs until none is left or the loop has quit.
  void pump();
  // Runs the jobs queued now, once, and not those they or other threads queue meanwhile: one
  // turn of the loop, for a test that must see what a turn left behind.
  void pump_once() { queue().drain(); }
  bool loop_ended() const { return quit_; }
  // Whether jobs wait in the queue (posted from a task, not yet run).
  bool has_queued_jobs() const { return const_cast<SimShell*>(this)->queue().has_pending(); }
  std::size_t queued_job_count() const { return const_cast<SimShell*>(this)->queue().pending_count(); }
  // Pumps until no task is running and no job is queued (deferred work has landed).
  void settle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Ends the run: closes the queue and answers the exit code.
  int end() { return finish_run(); }

  // ---- Scripted input ----
  // A window event as the platform would report it; answers whether a close went ahead.
  bool send_window_event(const std::string& label, WindowEvent event);
  // The page of window `label` answers the events it held (answers_events false).
  void answer_held_events(const std::string& label);
  // A page request: command from the page of window `label` with the given origin.
  std::shared_ptr<SimAnswer> invoke(const std::string& label, const std::string& origin, const std::string& command,
                                    InvokeBody body = Json::object(), Headers headers = {});
  // Same, from the app origin, pumping (and waiting for tasks) until it is answered.
  SimAnswer invoke_and_wait(const std::string& label, const std::string& command, InvokeBody body = Json::object(),
                            Headers headers = {});
  // Pumps until `answer` is done or the timeout passes (tasks on workers may post back).
  bool wait_for(const std::shared_ptr<SimAnswer>& answer, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // ---- What the desktop shows ----
  const SimWindow* window(const std::string& label) const;
  SimWindow* window(const std::string& label);
  std::vector<std::string> opened_urls() const { return opened_urls_; }
  bool relaunched() const { return relaunched_; }

 protected:
  std::string_view platform_name() const override { return "sim"; }
  Result<BuildOutcome> build_platform() override;
  void run_loop() override;
  void quit_loop() override;
  void wake_loop() override;
  void relaunch() override;

  Status create_window_impl(WindowOptions options) override;
  Status load_page_impl(const std::string& label) override;
  Status show_impl(const std::string& label) override;
  Status hide_impl(const std::string& label) override;
  Status unminimize_impl(const std::string& label) override;
  Status set_focus_impl(const std::string& label) override;
  Result<bool> is_visible_impl(const std::string& label) override;
  Status center_impl(const std::string& label) override;
  Result<PhysicalPosition> outer_position_impl(const std::string& label) override;
  Result<PhysicalSize> inner_size_impl(const std::string& label) override;
  Status set_size_impl(const std::string& label, PhysicalSize size) override;
  Status set_position_impl(const std::string& label, PhysicalPosition position) override;
  Status set_ignore_cursor_events_impl(const std::string& label, bool ignore) override;
  Status start_dragging_impl(const std::string& label) override;
  void clear_browsing_data_impl(const std::string& label, UniqueFunction<void(Status)> done) override;
  Result<uint64_t> native_handle_impl(const std::string& label) override;
  Result<WindowFacts> window_facts_impl(const std::string& label) override;
  Status toggle_maximize_impl(const std::string& label) override;
  Result<PhysicalRect> webview_bounds_impl(const std::string& label) override;

  std::vector<Monitor> monitors_impl() override;
  std::optional<Monitor> primary_monitor_impl() override;
  Result<std::optional<Monitor>> current_monitor_impl(const std::string& label) override;
  Result<PhysicalPosition> cursor_position_impl() override;
  std::function<Result<PhysicalPosition>()> off_loop_pointer_impl() override;

  Status deliver_event_impl(const std::string& label, const std::string& event, const Json& payload) override;
  std::vector<std::string> deliver_awaited_event_impl(const std::string& event, const Json& payload,
                                                      std::function<void(const std::string&)> handled) override;

  Status open_url_impl(const std::string& url) override;

 private:
  Result<SimWindow*> find(const std::string& label);
  void deliver_second_launch(std::vector<std::string> argv, std::string cwd);

  mutable std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::map<std::string, std::string> failures_;

  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  bool woken_ = false;
  bool quit_ = false;

  std::vector<Monitor> monitors_;
  std::size_t primary_ = 0;
  std::string theme_ = "light";
  // Shared with the readers handed out for other threads.
  struct Pointer {
    std::mutex mutex;
    PhysicalPosition position;
  };
  std::shared_ptr<Pointer> pointer_ = std::make_shared<Pointer>();
  std::map<std::string, SimWindow> windows_;
  std::vector<std::string> opened_urls_;
  std::vector<std::string> startup_args_;
  bool relaunched_ = false;
  bool registered_instance_ = false;
  uint64_t next_handle_ = 0x1000;
};

}  // namespace workers::shell::sim
