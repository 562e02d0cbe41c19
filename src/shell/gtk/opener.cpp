// The system handler for a URL (browser, mail program), and the file opener: a local file's
// default program, and the file manager showing an item selected.
#include <cstdio>
#include <string>

#include "shell/gtk/opener_types.h"
#include "shell/gtk/platform.h"
#include "shell/opener.h"

namespace workers::shell::gtk {

Status GtkShell::open_url_impl(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = "cannot open " + url + ": " + (error ? error->message : "unknown error");
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

namespace {

std::string file_uri(GFile* file) {
  char* uri = g_file_get_uri(file);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

// Starts the default handler for `uri`; the launch context lets the desktop show its start-up
// feedback and place the new window on the current screen.
Status launch_default(const std::string& uri) {
  GdkAppLaunchContext* context = nullptr;
  if (GdkDisplay* display = gdk_display_get_default()) context = gdk_display_get_app_launch_context(display);
  GError* error = nullptr;
  bool ok = g_app_info_launch_default_for_uri(uri.c_str(), context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, &error);
  if (context) g_object_unref(context);
  if (ok) return {};
  std::string text = error ? error->message : "no program is set to open it";
  g_clear_error(&error);
  return fail(text);
}

// The folder that holds `file`, or the file itself when it has none (the root).
std::string parent_uri(GFile* file) {
  GFile* parent = g_file_get_parent(file);
  std::string uri = file_uri(parent ? parent : file);
  if (parent) g_object_unref(parent);
  return uri;
}

// A file manager that did not take the request: the folder opens instead, so the user still
// lands next to the file. Nobody waits for this answer any more, so a failure is only logged.
void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* folder = static_cast<std::string*>(data);
  GError* error = nullptr;
  if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)) {
    g_variant_unref(reply);
  } else {
    g_clear_error(&error);
    if (auto opened = launch_default(*folder); !opened.ok())
      std::fprintf(stderr, "[workers] could not open the folder %s: %s\n", folder->c_str(), opened.error().c_str());
  }
  delete folder;
}

}  // namespace

class GtkOpener final : public Opener {
 public:
  explicit GtkOpener(Shell& shell) : Opener(shell) {}

 protected:
  Status open_impl(const std::filesystem::path& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    std::string uri = file_uri(file);
    g_object_unref(file);
    return launch_default(uri);
  }

  // org.freedesktop.FileManager1 is the file managers' shared interface for this; it is
  // called without waiting, and the folder is the fallback when none answers.
  Status reveal_impl(const std::filesystem::path& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    std::string uri = file_uri(file);
    std::string folder = parent_uri(file);
    g_object_unref(file);

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      g_clear_error(&error);
      return launch_default(folder);
    }
    const char* uris[] = {uri.c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_show_items_done, new std::string(folder));
    g_object_unref(bus);
    return {};
  }

  bool is_executable_type_impl(const std::filesystem::path& path) override {
    return is_revealed_type(desktop_content_type(path));
  }
};

WORKERS_FACILITY("gtk", Opener, GtkOpener);

std::string desktop_content_type(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  // The same query the default handler's launch makes: the name first, the bytes when the
  // name leaves it open, so a renamed program or page is still seen for what it is.
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                      nullptr, nullptr);
  g_object_unref(file);
  if (!info) return {};
  const char* type = g_file_info_get_content_type(info);
  std::string text = type ? type : "";
  g_object_unref(info);
  return text;
}

bool is_revealed_type(const std::string& content_type) {
  if (content_type.empty()) return false;
  for (const char* kind : kRevealedTypes)
    if (g_content_type_is_a(content_type.c_str(), kind)) return true;
  for (const char* type : kRevealedExactTypes)
    if (g_content_type_equals(content_type.c_str(), type)) return true;
  return false;
}

}  // namespace workers::shell::gtk
