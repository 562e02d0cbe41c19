// The tray icon as a panel's status-notifier host sees it: an org.kde.StatusNotifierItem on
// the session bus, registered with the panel's org.kde.StatusNotifierWatcher (and again
// whenever a new watcher comes up, as after a panel restart). The host draws the icon, shows
// the tooltip and reads the menu over dbusmenu; the clicks it forwards reach the callbacks.
// A watcher can run without a host (a bar's watcher left running without its bar): the item
// counts as shown only while the watcher reports a host. Some watchers tell only of hosts that
// come, so while a host draws the item, a connection that leaves the bus has the item ask again.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/result.h"

namespace workers::shell::gtk {

// One image of the item's icon: ARGB32 pixels, each in network byte order (A, R, G, B).
struct ItemPixmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> argb;
};

// The pixmap of an image of straight (not premultiplied) RGB or RGBA rows, `stride` bytes apart.
ItemPixmap item_pixmap(const uint8_t* pixels, int width, int height, int stride, int channels);

// What the item shows; the tooltip changes while it runs.
struct ItemLook {
  std::string id;
  std::string title;  // the item's name where there is no tooltip
  std::string tooltip;
  std::string icon_name;  // a themed icon, for a host that draws no pixmaps
  std::vector<ItemPixmap> pixmaps;
  std::string menu_path;
};

// The value of property `name` of the item's interface, floating; null for a name it lacks.
GVariant* item_property(const ItemLook& look, const char* name);

// Tells a click of a double click from a single one: a host forwards each click (some each
// press) of a double click as an activation of its own.
class ActivationFilter {
 public:
  // Whether an activation at `at_us` (a monotonic time) and (x, y) follows the one before it
  // within `window_us` and `distance` pixels; each activation of such a run counts as a repeat
  // of the first.
  bool repeat(int64_t at_us, int x, int y, int64_t window_us, int distance);

 private:
  bool seen_ = false;
  int64_t at_us_ = 0;
  int x_ = 0, y_ = 0;
};

class StatusNotifierItem {
 public:
  struct Handlers {
    std::function<void(int x, int y)> activate;            // the primary (left) click
    std::function<void(int x, int y)> secondary_activate;  // the middle click
    std::function<void(int x, int y)> context_menu;        // a host asking the item for its menu
    // Whether a watcher took the item and reports a host that draws it: otherwise nothing
    // shows it.
    std::function<void(bool shown)> shown;
  };

  // Serves the item on `bus` (a reference is taken) under a name of its own.
  static Result<std::unique_ptr<StatusNotifierItem>> serve(GDBusConnection* bus, ItemLook look, Handlers handlers);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void set_tooltip(const std::string& text);

 private:
  StatusNotifierItem(GDBusConnection* bus, ItemLook look, Handlers handlers);

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer data);
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data);
  static void on_name_lost(GDBusConnection*, const gchar*, gpointer data);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer data);
  static gboolean on_retry(gpointer data);
  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                GVariant*, gpointer data);
  static void on_host_read(GObject* source, GAsyncResult* result, gpointer data);
  static void on_name_gone(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data);
  static gboolean on_reread(gpointer data);

  void register_with_watcher();
  void read_host();
  void forget_watcher();
  void follow_leaving(bool follow);
  void set_shown(bool shown);
  void emit(const char* signal);

  GDBusConnection* bus_;
  ItemLook look_;
  Handlers handlers_;
  std::string name_;
  std::string watcher_;  // the unique name of the watcher on the bus, while there is one
  bool named_ = false;
  bool registered_ = false;  // the watcher took the item
  bool told_ = false;
  bool shown_ = false;
  guint object_ = 0;
  guint owner_ = 0;
  guint watch_ = 0;
  GCancellable* pending_ = nullptr;  // the registration under way
  guint retry_ = 0;                  // the next registration, after a refused one
  int retries_ = 0;                  // since the watcher or the name came
  guint host_signals_ = 0;           // the watcher's word of hosts that come and go
  GCancellable* host_read_ = nullptr;  // the question whether the watcher has a host, under way
  guint names_gone_ = 0;               // connections that leave the bus, while a host draws the item
  guint reread_ = 0;                   // the question again, once the leaving has settled
};

}  // namespace workers::shell::gtk
