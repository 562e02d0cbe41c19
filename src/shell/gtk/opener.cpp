// The system handler for a URL (browser, mail program), and the file opener: a local file's
// default program, and the file manager showing an item selected.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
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

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
// How long a reveal waits for the file manager: a cold one that the bus starts answers within
// about 3 s even on a loaded machine, while one whose program never takes its name would hold
// the reveal until the bus gives up on the start (25 s), with nothing shown meanwhile.
constexpr int kShowItemsTimeoutMs = 6000;

// The folder opens where no file manager showed the item, so the user still lands next to
// it; when it cannot open either, the answer gives both reasons.
Status open_folder_instead(const std::string& folder, const std::string& why_no_file_manager) {
  auto opened = launch_default(folder);
  if (opened.ok()) return {};
  return fail(opened.error() + " (no file manager showed it: " + why_no_file_manager + ")");
}

struct PendingReveal {
  std::string folder;
  RevealDone done;
};

void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReveal> reveal(static_cast<PendingReveal*>(data));
  GError* error = nullptr;
  if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)) {
    g_variant_unref(reply);
    return reveal->done({});
  }
  // None runs, the one the bus started failed, or it refused: the bus's wording, without
  // its error name. A reply after the time limit is dropped: the folder is open by then.
  g_dbus_error_strip_remote_error(error);
  std::string why = error->message;
  g_clear_error(&error);
  reveal->done(open_folder_instead(reveal->folder, why));
}

// The program file `name` stands for: a path as written, or the first executable file of
// that name in PATH's absolute folders ("/bin:/usr/bin" when PATH is unset). An empty or
// relative PATH folder, or a relative path, names a file by whatever folder this process
// runs in, which says nothing of the entry, so it finds nothing here. Empty when none is
// found.
std::string find_program(const char* name) {
  const auto runs = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (std::strchr(name, '/')) return name[0] == '/' && runs(name) ? std::string(name) : std::string();
  const char* path = g_getenv("PATH");
  const std::string folders = path ? path : "/bin:/usr/bin";
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder[0] != '/') continue;
    const std::string candidate = folder + "/" + name;
    if (runs(candidate)) return candidate;
  }
  return {};
}

// What names the program an entry's command runs, as the desktop starts it: the first word
// of its Exec line with the quoting undone, past `env` and the variables it sets (snap
// packages' entries run that way), found on PATH, every symbolic link resolved. Every snap
// app's link leads to the one snap program, and every flatpak app runs through the one
// flatpak program, so there the app is named instead: by its link in /snap/bin, by the
// application id `flatpak run` is given. Empty when it names no program that can run.
std::string program_of(GAppInfo* app) {
  const char* line = g_app_info_get_commandline(app);
  int argc = 0;
  char** argv = nullptr;
  if (!line || !g_shell_parse_argv(line, &argc, &argv, nullptr)) return {};
  int at = 0;
  char* first = g_path_get_basename(argv[0]);
  if (g_str_equal(first, "env")) {
    at = 1;
    while (at < argc && argv[at][0] != '-' && std::strchr(argv[at], '=')) ++at;
  }
  g_free(first);
  std::string program;
  const std::string found = at < argc ? find_program(argv[at]) : std::string();
  if (char* real = found.empty() ? nullptr : ::realpath(found.c_str(), nullptr)) {
    program = real;
    std::free(real);
  }
  const std::string launcher = program.substr(program.rfind('/') + 1);
  if (launcher == "snap") {
    program = found;
  } else if (launcher == "flatpak") {
    int word = at + 1;
    while (word < argc && argv[word][0] == '-') ++word;
    if (word < argc && g_str_equal(argv[word], "run")) {
      ++word;
      while (word < argc && argv[word][0] == '-') ++word;
      if (word < argc) program = argv[word];
    }
  }
  g_strfreev(argv);
  return program;
}

// The entries that take http or https links: those that list the scheme or that
// mimeapps.list adds to it, and the desktop's default for it, which gets every link the user
// follows whether it lists the scheme or not.
GList* web_link_handlers() {
  GList* handlers = nullptr;
  for (const char* scheme : {"http", "https"}) {
    const std::string type = std::string("x-scheme-handler/") + scheme;
    handlers = g_list_concat(handlers, g_app_info_get_all_for_type(type.c_str()));
    if (GAppInfo* chosen = g_app_info_get_default_for_uri_scheme(scheme)) handlers = g_list_prepend(handlers, chosen);
  }
  return handlers;
}

// A web browser renders an XML document it is handed and runs the XHTML script inside. What
// makes one is the program, not the types its entry lists: an editor that lists HTML pages
// among what it edits is none, and an "Open with" entry made for a custom command that runs
// the browser is one, as is an entry whose command is a link to the browser's program.
bool is_browser(GAppInfo* app) {
  GList* handlers = web_link_handlers();
  bool browser = false;
  for (GList* at = handlers; at && !browser; at = at->next) browser = g_app_info_equal(app, G_APP_INFO(at->data));
  if (!browser) {
    const std::string program = program_of(app);
    for (GList* at = handlers; at && !browser && !program.empty(); at = at->next)
      browser = program_of(G_APP_INFO(at->data)) == program;
  }
  g_list_free_full(handlers, g_object_unref);
  return browser;
}

}  // namespace

void reveal_in_file_manager(const std::filesystem::path& path, RevealDone done) {
  GFile* file = g_file_new_for_path(path.c_str());
  std::string uri = file_uri(file);
  std::string folder = parent_uri(file);
  g_object_unref(file);

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string why = error ? error->message : "there is no session bus";
    g_clear_error(&error);
    return done(open_folder_instead(folder, why));
  }
  // org.freedesktop.FileManager1 is the file managers' shared interface for this; the bus
  // starts one that is installed but not running. The answer waits for its reply, so a file
  // manager that cannot start is not taken for one that showed the item; one that does not
  // answer in time is taken for one that cannot.
  const char* uris[] = {uri.c_str(), nullptr};
  g_dbus_connection_call(bus, kFileManager, "/org/freedesktop/FileManager1", kFileManager, "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
                         nullptr, on_show_items_done, new PendingReveal{std::move(folder), std::move(done)});
  g_object_unref(bus);
}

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

  void reveal_impl(const std::filesystem::path& path, RevealDone done) override {
    auto* gtk = &static_cast<GtkShell&>(shell());
    reveal_in_file_manager(path, [gtk, done = std::move(done)](Status shown) mutable {
      gtk->guarded([&] { done(std::move(shown)); });
    });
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
  const char* type = content_type.c_str();
  for (const char* kind : kRevealedTypes)
    if (g_content_type_is_a(type, kind)) return true;
  if (!g_content_type_is_a(type, "application/xml") && !g_content_type_is_a(type, "text/xml")) return false;
  // The program the launch picks for a local file: the type's own default, else its parent's.
  GAppInfo* program = g_app_info_get_default_for_type(type, FALSE);
  if (!program) return false;
  bool browser = is_browser(program);
  g_object_unref(program);
  return browser;
}

}  // namespace workers::shell::gtk
