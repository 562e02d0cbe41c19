// The yardstick: one GTK window with one web view showing the benchmark's page from a custom
// scheme, nothing else. `bare_window <page dir> default` leaves every engine setting at the
// engine's default; `program` (the default) sets what the program's web views set.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The folder named by the first argument; serve reads every requested file below it, so it is set
// before any load.
std::string g_page_dir;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  // Both an empty path and "/" serve /index.html. A file that cannot be opened leaves text empty,
  // and the request still finishes with a zero-length body.
  if (path.empty() || path == "/") path = "/index.html";
  std::ifstream file(g_page_dir + path, std::ios::binary);
  std::ostringstream data;
  data << file.rdbuf();
  const std::string text = data.str();
  // The bytes are copied because text dies on return; the memory stream frees its copy with
  // g_free.
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(text.data(), text.size()), text.size(), g_free);
  // Only paths ending in ".js" go out as JavaScript; any other, such as "/style.css", is labelled
  // text/html.
  const bool script = path.size() > 3 && path.compare(path.size() - 3, 3, ".js") == 0;
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(text.size()),
                                   script ? "text/javascript" : "text/html");
  g_object_unref(stream);
}

// True when /dev/dri holds a node whose name starts with "renderD"; a missing or unreadable
// /dev/dri sets error and yields false instead of throwing.
bool has_render_node() {
  std::error_code error;
  for (const auto& node : std::filesystem::directory_iterator("/dev/dri", error))
    if (node.path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_page_dir = argv[1];
  // No second argument, or any word but "default", picks the program's settings.
  const bool program_settings = argc < 3 || std::string(argv[2]) != "default";
  // Set before gtk_init, which chooses the backend.
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);

  const std::string data = std::string(g_get_user_data_dir()) + "/startup-bare/webview";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/startup-bare/webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(context, "workers-app", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "workers-app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "workers-app");

  WebKitSettings* settings = program_settings
                                 ? webkit_settings_new_with_settings("enable-developer-extras", FALSE,
                                                                     "javascript-can-open-windows-automatically",
                                                                     FALSE, nullptr)
                                 : webkit_settings_new();
  // Only the program-settings run turns acceleration off when no render node exists; the default
  // run keeps the engine's policy.
  if (program_settings && !has_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "start-up");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Closing the window ends gtk_main, so main returns 0.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "workers-app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
