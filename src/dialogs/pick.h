// The native file and folder pickers, started on the main thread and awaited in the
// command's task, so the loop keeps running while a picker is open.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/reply_channel.h"
#include "runtime/result.h"
#include "shell/dialogs.h"
#include "shell/shell.h"

namespace workers::dialogs {

inline constexpr const char* kDroppedRequest = "the main thread dropped the request";
// The picker went away without the user's answer (the program closing it as it ends).
inline constexpr const char* kNoAnswer = "the file dialog closed without an answer";

using Chosen = std::optional<std::vector<std::string>>;
// The picker's answer once the user closes it.
using PendingPick = ReplyReceiver<Chosen>;

// Reports a picker that could not be opened: a line on standard error and a warning to the
// crash-report service. Answers `text` unchanged.
std::string dialog_error(const std::string& text);

// The description of a picker owned by window `window`; a "Documents" filter when
// `extensions` is given, also when empty.
shell::FileDialogOptions files_dialog(const std::string& window, const std::optional<std::vector<std::string>>& extensions);
shell::FileDialogOptions folder_dialog(const std::string& window);

// The main-thread job: starts the picker and answers its pending result, or the text of what
// stopped it. Never waits.
Result<PendingPick> start_pick(shell::Shell& app, shell::FileDialogOptions options);

// In the command's task: posts the job, waits for the pending result, then for the user.
// Paths come back as UTF-8 text, invalid sequences as U+FFFD.
Result<Chosen> pick(shell::Shell& app, shell::FileDialogOptions options);

}  // namespace workers::dialogs
