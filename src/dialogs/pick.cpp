#include "dialogs/pick.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "crash_report/crash_report.h"
#include "http/http.h"

namespace workers::dialogs {

std::string dialog_error(const std::string& text) {
  std::fprintf(stderr, "[workers] the system file dialog could not be opened: %s\n", text.c_str());
  crash_report::capture_message("File dialog could not be opened: " + text, crash_report::Level::Warning);
  return text;
}

shell::FileDialogOptions files_dialog(const std::string& window,
                                      const std::optional<std::vector<std::string>>& extensions) {
  shell::FileDialogOptions options;
  options.parent_label = window;
  options.multiple = true;
  if (extensions) options.filters.push_back({"Documents", *extensions});
  return options;
}

shell::FileDialogOptions folder_dialog(const std::string& window) {
  shell::FileDialogOptions options;
  options.parent_label = window;
  options.folder = true;
  options.multiple = false;
  return options;
}

Result<PendingPick> start_pick(shell::Shell& app, shell::FileDialogOptions options) {
  auto [sender, receiver] = reply_channel<Chosen>();
  // A failure while starting the picker is this picker's failure: it is caught here and
  // answered, so it is reported as such and never as a crash of the program.
  try {
    auto started = shell::file_dialogs(app).show(
        std::move(options), [sender = std::move(sender)](Chosen chosen) mutable { sender.send(std::move(chosen)); });
    if (!started.ok()) return std::move(started).take_error();
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown panic");
  }
  return std::move(receiver);
}

Result<Chosen> pick(shell::Shell& app, shell::FileDialogOptions options) {
  auto [sender, receiver] = reply_channel<Result<PendingPick>>();
  auto posted = app.run_on_main_thread(
      [&app, options = std::move(options), sender = std::move(sender)]() mutable {
        // The offer never waits; when nobody takes it, the reply (and its picker's answer) is dropped.
        sender.send(start_pick(app, std::move(options)));
      });
  if (!posted.ok()) return fail(dialog_error(posted.error()));

  auto reply = receiver.recv();
  if (!reply.ok()) return fail(dialog_error(kDroppedRequest));
  if (!reply->ok()) return fail(dialog_error(reply->error()));

  auto chosen = reply->value().recv();
  if (!chosen.ok()) return fail(kNoAnswer);
  if (!*chosen) return Chosen();
  std::vector<std::string> paths;
  for (const auto& path : **chosen) paths.push_back(http::lossy_utf8(path));
  return Chosen(std::move(paths));
}

}  // namespace workers::dialogs
