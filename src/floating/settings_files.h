// The two files that carry the dock across runs, in the per-user data folder: the
// switch ("floating-workers.json") and the settings ("floating-settings.json").
//
// Writes replace a file whole (a temporary file renamed over it), then change the store:
// a failed write leaves the store as it was. The switch is written on the main thread
// (the tray, Ctrl+Alt+W, the dock's close), which must never wait on the disk, so a write
// does not force its data to disk: the caller hands that to a worker (flush_later),
// outside the writer's lock, so no writer waits for another's flush either. A crash
// before the flush may lose the last change, and at worst leave a file the start-up then
// reads as its default. Reads happen once, at start-up, and fall back silently.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "floating/state.h"
#include "runtime/result.h"

namespace workers::shell {
class Shell;
}

namespace workers::floating {

inline constexpr const char* kFloatingWorkersFile = "floating-workers.json";
inline constexpr const char* kFloatingSettingsFile = "floating-settings.json";

std::filesystem::path floating_workers_path(const std::filesystem::path& data_dir);
std::filesystem::path floating_settings_path(const std::filesystem::path& data_dir);

// Creates the folders above `path`, then replaces the file with `content`, without
// waiting for the disk. The error is the system's error text.
Status write_file_creating_dirs(const std::filesystem::path& path, std::string_view content);

// Forces a written file to disk on a worker; a failure is printed.
void flush_later(shell::Shell& app, std::filesystem::path path);

// Writes the switch, then in one critical section sets `enabled`, closes the panel and
// adds 1 to `revision`, also when the switch keeps its value.
Status persist_floating_enabled(FloatingStore& store, const std::filesystem::path& data_dir, bool enabled);

// Flips the switch in one step: the value read, the file written and the store changed
// under the writer's lock, so a concurrent persist_floating_enabled is never undone by a
// stale read. Answers the new value.
Result<bool> persist_toggled_floating_enabled(FloatingStore& store, const std::filesystem::path& data_dir);

// Writes the settings file, then replaces the stored settings (and sets `revealed` when
// the new record does not auto-hide). Answers the settings that were stored before.
Result<FloatingSettings> persist_floating_settings(FloatingStore& store, const std::filesystem::path& data_dir,
                                                   const FloatingSettings& settings);

// The switch from the file's text: one JSON boolean with optional whitespace around it.
std::optional<bool> floating_enabled_from_text(std::string_view text);

// The start-up load: sets `enabled` and `settings` from the two files, with false and
// the default settings for a missing folder, a missing or unreadable file, or content
// that is not exactly one valid value. Touches no other field and reports nothing.
void load_floating_files(FloatingStore& store, const std::optional<std::filesystem::path>& data_dir);

}  // namespace workers::floating
