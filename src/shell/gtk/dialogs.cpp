// File dialogs: the desktop's own chooser (a portal where the program runs sandboxed, GTK's
// dialog otherwise), started on the main thread and answered when the user closes it.
#include <optional>
#include <set>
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
  GtkWindow* owner = nullptr;
  gulong owner_destroyed = 0;
  std::set<PendingDialog*>* open = nullptr;  // the facility's open dialogs
};

// Ends a dialog's bookkeeping; the callback is answered by the caller, or dropped unanswered
// (which breaks the waiting command's channel) when the facility itself goes.
void forget(PendingDialog* pending) {
  if (pending->owner && pending->owner_destroyed) g_signal_handler_disconnect(pending->owner, pending->owner_destroyed);
  g_signal_handlers_disconnect_matched(pending->native, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, pending);
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(pending->native));
  g_object_unref(pending->native);
  pending->open->erase(pending);
}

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
  forget(pending);
  shell->guarded([&] { pending->done(std::move(chosen)); });
  delete pending;
}

// The owner closed with its dialog open: the dialog goes with it, as if cancelled.
void on_owner_destroyed(GtkWidget*, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  pending->owner_destroyed = 0;  // the owner is going; its handlers go with it
  pending->owner = nullptr;
  GtkShell* shell = pending->shell;
  forget(pending);
  shell->guarded([&] { pending->done(std::nullopt); });
  delete pending;
}

}  // namespace

class GtkFileDialogs final : public FileDialogs {
 public:
  explicit GtkFileDialogs(Shell& shell) : FileDialogs(shell) {}
  // Dialogs still open when the shell goes are closed unanswered: their commands then hear
  // that no answer will come rather than wait for ever.
  ~GtkFileDialogs() override {
    while (!open_.empty()) {
      PendingDialog* pending = *open_.begin();
      forget(pending);
      delete pending;
    }
  }

 protected:
  Status show_impl(FileDialogOptions options, DialogCallback done) override;

 private:
  std::set<PendingDialog*> open_;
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
      // A filter that names no extension would show nothing at all: it shows every file.
      if (filter.extensions.empty()) gtk_file_filter_add_pattern(f, "*");
      gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
    }
  }

  auto* pending = new PendingDialog{gtk, native, std::move(done), parent, 0, &open_};
  open_.insert(pending);
  g_signal_connect(native, "response", G_CALLBACK(on_response), pending);
  if (parent) pending->owner_destroyed = g_signal_connect(parent, "destroy", G_CALLBACK(on_owner_destroyed), pending);
  // Returns at once; the answer comes through "response" while the loop runs on.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  return {};
}

}  // namespace workers::shell::gtk
