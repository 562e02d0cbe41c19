// What the end-to-end tests of the real program add to the window-shell test support: a
// private session bus with a status-notifier host of the test's own (so the tray exports
// its menu), a look at the X server's windows and key grabs, and process checks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

// Xlib's own type; its header is kept out of here, as it defines `Status` and `None` as macros.
struct _XDisplay;

namespace e2e {

using gtk_test::Json;
using namespace std::chrono_literals;

// A service the bus starts when its name is first asked for: the name and the program.
struct BusService {
  std::string name;
  std::string program;
};

// A dbus-daemon of the test's own: it has only the names that the test's own processes claim,
// and starts only the services it is given.
class SessionBus {
 public:
  explicit SessionBus(const std::vector<BusService>& services = {});
  const std::string& address() const { return address_; }

 private:
  gtk_test::TempDir dir_;  // its configuration and its socket
  std::unique_ptr<gtk_test::Child> daemon_;
  std::string address_;
};

// A stand-in for the org.kde.StatusNotifierWatcher of a desktop's panel, enough for the tray's
// item to register; and a host's view of that item: its properties, its methods and its dbusmenu.
class StatusWatcher {
 public:
  explicit StatusWatcher(const std::string& bus_address);
  ~StatusWatcher();
  StatusWatcher(const StatusWatcher&) = delete;
  StatusWatcher& operator=(const StatusWatcher&) = delete;

  // Waits for an item to register; false when none did within `timeout`.
  bool wait_item(std::chrono::milliseconds timeout = 30s);
  // A property of the registered item's org.kde.StatusNotifierItem interface.
  Json item_property(const std::string& name);
  // The whole menu layout: {"id", "props", "children": [...]}.
  Json menu_layout();
  // Tells the item's menu that the user chose entry `id`.
  bool click(int id);
  // Calls a method of the item that takes a screen position (Activate, ContextMenu, ...).
  bool call_item(const std::string& method, int x, int y);
  // The error of the last failed call on the bus.
  std::string last_error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The menu's entries as a flat list: "-" for a separator, else the label.
std::vector<std::string> menu_labels(const Json& layout);
// The entry whose label is `label` (its "id" and "props"), or null.
Json menu_entry(const Json& layout, const std::string& label);

// Records the method calls and signals that cross a bus, as `dbus-monitor` does: a host's
// calls on an item's menu, say, which the test itself takes no part in.
class BusMonitor {
 public:
  // Watches the messages that match `rule` (a D-Bus match rule, such as
  // "type='method_call',interface='com.canonical.dbusmenu'").
  BusMonitor(const std::string& bus_address, const std::string& rule);
  ~BusMonitor();
  BusMonitor(const BusMonitor&) = delete;
  BusMonitor& operator=(const BusMonitor&) = delete;

  // The member names of the calls and signals seen so far, in order.
  std::vector<std::string> members() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct XWindow {
  unsigned long id = 0;
  std::string title;
  bool viewable = false;
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  long pid = 0;
  unsigned long transient_for = 0;  // the window it belongs to, if any
};

// The top-level windows whose WM_CLASS instance is `instance`.
std::vector<XWindow> windows_of_class(const std::string& display, const std::string& instance);
// The program's window main (titled after the product, too wide to be the palette); with
// `only_viewable`, only while it is on screen.
std::optional<XWindow> main_window_on(const std::string& display, bool only_viewable = false);
// The menus popped up on `display` (windows typed as popup menus), on screen now.
std::vector<XWindow> popup_menus(const std::string& display);
// A picture of the whole screen of `display`, as PNG.
void save_screenshot(const std::string& display, const std::filesystem::path& file);

// A real tray host of the desktop, started on the test's display and session bus: a panel's
// status-notifier host along the screen's top edge (which draws the items that register with
// it, and runs the watcher they register with where none runs yet), or an XEmbed notification
// area along its bottom edge (which takes icon windows in, and runs no watcher). Both can run
// at once.
class TrayHost {
 public:
  enum class Kind { StatusNotifier, NotificationArea };

  TrayHost(Kind kind, std::map<std::string, std::string> env);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // Ends the host (as a panel that crashes or restarts), and starts it again.
  void stop();
  void start();
  // Asks the host to end (SIGTERM, as a session does with a panel it closes) and waits for it.
  void end();
  // Where the host shows an icon, found on screen by its picture: the centre of what is drawn
  // on the bar; waits up to `timeout` for one.
  std::optional<std::pair<int, int>> wait_icon(std::chrono::milliseconds timeout = 20s) const;
  // Whether the host shows an icon now.
  bool shows_icon() const;

 private:
  std::optional<XWindow> bar() const;

  Kind kind_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<gtk_test::Child> child_;
};

// Another X client on `display`, to take key grabs before the program does and to see which
// grabs the program holds.
class KeyGrabber {
 public:
  explicit KeyGrabber(const std::string& display);
  ~KeyGrabber();
  KeyGrabber(const KeyGrabber&) = delete;
  KeyGrabber& operator=(const KeyGrabber&) = delete;

  unsigned keycode(unsigned long keysym) const;
  // Grabs the key on the root window; false when another client holds it.
  bool grab(unsigned keycode, unsigned modifiers);
  void ungrab(unsigned keycode, unsigned modifiers);
  // Whether another client holds the key with these modifiers (tries, then lets go).
  bool held_elsewhere(unsigned keycode, unsigned modifiers);
  // Takes the whole keyboard, as another program's menu does when it opens; true on success.
  bool grab_keyboard();
  void ungrab_keyboard();

 private:
  ::_XDisplay* display_ = nullptr;
};

// What the user copied in another program: it owns the CLIPBOARD selection of `display` and
// hands `text` (as UTF-8 text, in one piece) to whoever pastes, as long as it lives.
class CopiedText {
 public:
  CopiedText(const std::string& display, std::string text);
  ~CopiedText();
  CopiedText(const CopiedText&) = delete;
  CopiedText& operator=(const CopiedText&) = delete;
  // Whether it holds the clipboard.
  bool ok() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The CapsLock and NumLock variants X counts as separate grabs.
std::vector<unsigned> lock_variants(unsigned modifiers);

// Ended, or a zombie no one reaps: either way it runs no more.
bool process_gone(pid_t pid);
bool wait_gone(pid_t pid, std::chrono::milliseconds timeout);

// argv that runs `argv` with its standard error appended to `file`.
std::vector<std::string> with_stderr_to(const std::filesystem::path& file, std::vector<std::string> argv);
std::string read_text(const std::filesystem::path& file);
// Polls `check` until it holds or `timeout` passes; answers the last result.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout = 20s);

// Whether the program started with `data_home` as its XDG_DATA_HOME finished setting up
// within `timeout`: registering as the handler of its links is the last step, after its global
// shortcuts. A test probing a shortcut by grabbing it must wait for this, or its probe could
// take the key from under the program.
bool set_up_done(const std::filesystem::path& data_home, std::chrono::milliseconds timeout = 30s);

}  // namespace e2e
