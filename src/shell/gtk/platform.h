// The GTK platform's own declarations, shared by its files (one file per concern).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/single_instance.h"
#include "shell/shell.h"

namespace workers::shell::gtk {

class GtkShell;

struct WindowEntry {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  NavigationHandler on_navigation;
  std::vector<WindowEventHandler> event_handlers;
  bool resizable = true;
  bool always_on_top = false;  // as asked: the window manager's own state may lag behind
  bool decorated = true;
  bool active = false;
  std::optional<PhysicalPosition> last_position;
  // The page the view last committed; events go only to pages on the app origin.
  std::string committed_uri;
  // The page a window created without it loads at its first load_page, show or focus.
  std::string pending_uri;
};

// The bridge script installed into every view (generated from bridge.js).
extern const char* const kBridgeScript;

class GtkShell final : public Shell {
 public:
  GtkShell();
  ~GtkShell() override;

  // ---- Called from the platform's callbacks (main thread) ----
  // Runs `fn`; an exception becomes a fatal stop so none crosses into GLib.
  template <class F>
  void guarded(F&& fn) noexcept {
    try {
      fn();
    } catch (const std::exception& e) {
      fatal_stop(e.what());
    } catch (...) {
      fatal_stop("an unknown error reached the event loop");
    }
  }
  void drain_main_queue();
  void on_window_active(WindowEntry& entry);
  void on_window_configure(WindowEntry& entry);
  bool on_window_delete(WindowEntry& entry);  // true keeps the window
  void on_app_request(WebKitURISchemeRequest* request);
  void on_ipc_request(WebKitURISchemeRequest* request);
  void accept_second_launches();
  WebKitWebView* create_automation_view();
  WindowEntry* entry_for_view(WebKitWebView* view);
  // Ends a pending scheme request on the main thread; drops the request if the loop is gone.
  void finish_request(WebKitURISchemeRequest* request, AppResponse response);
  // The toplevel of a window; none when there is no window of that label.
  GtkWindow* toplevel(const std::string& label);
  // Drops the monitors read so far: the screen's monitors or a work area changed.
  void forget_monitors();
  // A monitor came or went, or the screen's size changed: forgotten, and the program told.
  void monitors_changed();

 protected:
  std::string_view platform_name() const override { return "gtk"; }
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
  Result<WindowEntry*> find(const std::string& label);
  // Whether the window's page is one of the app's own now: only such pages get events.
  bool shows_app_page(const WindowEntry& entry) const;
  // The script that hands `event` to a page's bridge, whose answer settles once it is handled.
  std::string delivery_script(const std::string& event, const Json& payload) const;
  Status init_web_context();
  WebKitWebView* create_web_view(const WindowOptions& options);
  void destroy_window(const std::string& label);
  int scale() const;
  PhysicalRect outer_rect(WindowEntry& entry);
  // The monitors and the primary one, read once and kept until they change: each read of
  // a work area is a round trip to the X server, and the pointer watcher asks often.
  struct MonitorCache {
    std::vector<Monitor> monitors;
    std::optional<Monitor> primary;
  };
  MonitorCache monitor_cache();
  void watch_monitors();
  void unwatch_monitors();
  Result<BuildOutcome> take_single_instance();
  void quit_on_signals();

  int wake_fd_ = -1;
  int wake_errno_ = 0;
  guint wake_source_ = 0;
  guint instance_source_ = 0;
  std::vector<guint> signal_sources_;
  GMainLoop* loop_ = nullptr;
  bool quit_requested_ = false;
  bool automation_ = false;
  bool gpu_available_ = false;
  int automation_views_ = 0;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowEntry>> windows_;
  InstanceGuard guard_;
  std::optional<MonitorCache> monitor_cache_;

  bool watching_monitors_ = false;
};

}  // namespace workers::shell::gtk
