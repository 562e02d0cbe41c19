// An in-memory desktop for tests: monitors with work areas and fractional scales, a
// pointer, windows with geometry and visibility, a log of every call in order,
// injected failures, scripted hotkeys, tray choices, dialog answers, second launches,
// and page requests with a chosen origin and window that go through the shell's own
// command endpoint. Its loop runs on the thread that builds it, so main-thread rules hold.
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
  bool ignore_cursor = false;
  int browsing_data_cleared = 0;
  int drags = 0;
  std::string page_origin;  // the origin of the loaded page; app origin unless a test changes it
  std::vector<std::pair<std::string, Json>> events;  // events delivered to the page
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
  void set_pointer(PhysicalPosition position);
  void set_app_data_dir(std::filesystem::path dir) { app_data_ = std::move(dir); }
  void set_resource_dir(std::filesystem::path dir) { resources_ = std::move(dir); }
  void set_download_dir(std::filesystem::path dir) { downloads_ = std::move(dir); }
  void set_startup_args(std::vector<std::string> argv) { startup_args_ = std::move(argv); }

  // Every later call of `call` (the method name, e.g. "show", "create_window") fails with `error`.
  void fail_call(const std::string& call, const std::string& error);
  void clear_failures();
  // Calls in order, e.g. "show main", "register_hotkey 34078782".
  std::vector<std::string> call_log() const;
  void clear_call_log();

  // ---- Stepping the loop from the test thread ----
  // Starts the run (ready is queued) and pumps once.
  void begin(RunEventHandler handler);
  // Runs queued jobs until none is left or the loop has quit.
  void pump();
  bool loop_ended() const { return quit_; }
  // Pumps until no task is running and no job is queued (deferred work has landed).
  void settle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Ends the run: closes the queue and answers the exit code.
  int end() { return finish_run(); }

  // ---- Scripted input ----
  // A press and its release; the press arrives on the main thread.
  void press_hotkey(const KeyCombination& combination);
  void hold_hotkey(const KeyCombination& combination, int repeats);
  // Chooses a tray menu item (a check item flips its mark first).
  void choose_tray_item(const std::string& id);
  void send_tray_icon_event(const TrayIconEvent& event);
  // The next dialog is answered with these paths, or cancelled with nullopt.
  void answer_next_dialog(std::optional<std::vector<std::string>> answer);
  std::vector<FileDialogOptions> dialogs_shown() const { return dialogs_shown_; }
  // A window event as the platform would report it; answers whether a close went ahead.
  bool send_window_event(const std::string& label, WindowEvent event);
  // The system hands over links (the deep-link facility's new-link event).
  void open_urls(const std::vector<std::string>& urls);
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
  std::optional<TraySpec> tray() const;
  std::string tray_tooltip() const { return tray_tooltip_; }
  const MenuItemSpec* menu_item(const std::string& id) const;
  std::vector<std::string> registered_urls() const { return url_schemes_; }
  std::vector<std::string> opened_urls() const { return opened_urls_; }
  bool relaunched() const { return relaunched_; }

 protected:
  Result<BuildOutcome> build_backend() override;
  void run_loop() override;
  void quit_loop() override;
  void wake_loop() override;
  void relaunch() override;

  Status create_window_impl(WindowOptions options) override;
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
  Status clear_browsing_data_impl(const std::string& label) override;
  Result<uint64_t> native_handle_impl(const std::string& label) override;

  std::vector<Monitor> monitors_impl() override;
  std::optional<Monitor> primary_monitor_impl() override;
  Result<std::optional<Monitor>> current_monitor_impl(const std::string& label) override;
  Result<PhysicalPosition> cursor_position_impl() override;

  Status deliver_event_impl(const std::string& label, const std::string& event, const Json& payload) override;

  Status create_tray_impl(TraySpec spec) override;
  Status set_tray_tooltip_impl(const std::string& text) override;
  Status set_menu_item_text_impl(const std::string& id, const std::string& text) override;
  Status set_menu_item_enabled_impl(const std::string& id, bool enabled) override;
  Status set_menu_item_checked_impl(const std::string& id, bool checked) override;
  Result<bool> menu_item_checked_impl(const std::string& id) override;

  Status register_hotkey_impl(const KeyCombination& combination) override;
  Status unregister_hotkey_impl(const KeyCombination& combination) override;

  Status show_file_dialog_impl(FileDialogOptions options, DialogCallback done) override;
  Status register_url_scheme_impl(const std::string& scheme) override;
  Status open_url_impl(const std::string& url) override;

  Result<std::filesystem::path> app_data_dir_impl() override;
  Result<std::filesystem::path> resource_dir_impl() override;
  Result<std::filesystem::path> download_dir_impl() override;

 private:
  // Logs the call and answers its injected failure, if any.
  Status record(const std::string& call, const std::string& detail = "");
  Result<SimWindow*> find(const std::string& label);
  MenuItemSpec* find_item(const std::string& id);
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
  PhysicalPosition pointer_;
  std::map<std::string, SimWindow> windows_;
  std::optional<TraySpec> tray_;
  std::string tray_tooltip_;
  std::deque<std::optional<std::vector<std::string>>> dialog_answers_;
  std::vector<FileDialogOptions> dialogs_shown_;
  std::vector<std::string> url_schemes_;
  std::vector<std::string> opened_urls_;
  std::vector<std::string> startup_args_;
  std::optional<std::filesystem::path> app_data_, resources_, downloads_;
  bool relaunched_ = false;
  bool registered_instance_ = false;
  uint64_t next_handle_ = 0x1000;
};

}  // namespace workers::shell::sim
