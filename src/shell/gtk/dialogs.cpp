// File dialogs: the desktop's own chooser (a portal where the program runs sandboxed, GTK's
// dialog otherwise), started on the main thread and answered when the user closes it.
#include <optional>
#include <string>
#include <vector>

#include "shell/dialogs.h"
#include "shell/gtk/platform.h"

namespace workers::shell::gtk {

namespace {

struct PendingDialog {
  GtkShell* shell = nullptr;
  GtkFileChooserNative* native = nullptr;
  DialogCallback done;
};

// "pdf" as a glob that matches any letter case; glob characters in the extension match only
// themselves.
std::string extension_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      // Only files on this machine: a remote location has no path to hand over.
      if (char* path = g_file_get_path(G_FILE(f->data))) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
    if (!paths.empty()) chosen = std::move(paths);
  }
  GtkShell* shell = pending->shell;
  shell->guarded([&] { pending->done(std::move(chosen)); });
  g_object_unref(pending->native);
  delete pending;
}

}  // namespace

class GtkFileDialogs final : public FileDialogs {
 public:
  explicit GtkFileDialogs(Shell& shell) : FileDialogs(shell) {}

 protected:
  Status show_impl(FileDialogOptions options, DialogCallback done) override;
};

WORKERS_FACILITY("gtk", FileDialogs, GtkFileDialogs);

Status GtkFileDialogs::show_impl(FileDialogOptions options, DialogCallback done) {
  auto* gtk = &static_cast<GtkShell&>(shell());
  // An owner that is not there is no error: the dialog then opens on its own.
  GtkWindow* parent = gtk->toplevel(options.parent_label);

  GtkFileChooserAction action = options.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(nullptr, parent, action, nullptr, nullptr);
  if (!native) return fail("the file dialog cannot be created");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, !options.folder && options.multiple);
  if (!options.folder) {
    for (const auto& filter : options.filters) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, filter.name.c_str());
      for (const auto& extension : filter.extensions)
        gtk_file_filter_add_pattern(f, extension_pattern(extension).c_str());
      gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
    }
  }

  auto* pending = new PendingDialog{gtk, native, std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(on_response), pending);
  // Returns at once; the answer comes through "response" while the loop runs on.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  return {};
}

}  // namespace workers::shell::gtk
