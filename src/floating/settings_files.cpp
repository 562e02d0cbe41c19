#include "floating/settings_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "floating/json_text.h"
#include "os/atomic_file.h"
#include "shell/shell.h"

namespace workers::floating {

namespace {

// Held across a file's write and the store change that follows it, so two writers of
// one file (the tray toggle on the main thread and a command on a worker) leave the
// file and the store agreeing with the one that came last. The store's own lock is
// never held across the write, and the write does not wait for the disk, so the main
// thread waits here for no more than another writer's rename.
std::mutex g_workers_file_writer;
std::mutex g_settings_file_writer;

// The whole content of a regular file; none for a missing or unreadable one, or for
// something that is not a plain file (reading a FIFO would block start-up). A leading
// byte-order mark is dropped: an editor the user saved the file with may have written one,
// and it says only how the text is encoded.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = std::move(content).str();
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

}  // namespace

std::filesystem::path floating_workers_path(const std::filesystem::path& data_dir) {
  return data_dir / kFloatingWorkersFile;
}

std::filesystem::path floating_settings_path(const std::filesystem::path& data_dir) {
  return data_dir / kFloatingSettingsFile;
}

Status write_file_creating_dirs(const std::filesystem::path& path, std::string_view content) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  // Replacing by rename would go through a file the user made read-only; refuse as
  // writing into it would.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0)
    return fail(std::generic_category().message(errno));
  os::AtomicWriteOptions options;
  options.sync = false;
  return os::write_file_atomic(path, content, options);
}

void flush_later(shell::Shell& app, std::filesystem::path path) {
  app.spawn([path = std::move(path)] {
    if (auto synced = os::sync_file_and_folder(path); !synced.ok())
      std::fprintf(stderr, "[workers] floating dock: %s\n", synced.error().c_str());
  });
}

namespace {

// The caller holds g_workers_file_writer.
Status write_enabled(FloatingStore& store, const std::filesystem::path& data_dir, bool enabled) {
  if (auto written = write_file_creating_dirs(floating_workers_path(data_dir), enabled ? "true" : "false");
      !written.ok())
    return written;
  {
    std::lock_guard lock(store.mutex);
    store.state.enabled = enabled;
    store.state.expanded = false;
    store.state.panel.reset();
    ++store.state.revision;
  }
  notify_mode_change(store);
  return {};
}

}  // namespace

Status persist_floating_enabled(FloatingStore& store, const std::filesystem::path& data_dir, bool enabled) {
  std::lock_guard writing(g_workers_file_writer);
  return write_enabled(store, data_dir, enabled);
}

Result<bool> persist_toggled_floating_enabled(FloatingStore& store, const std::filesystem::path& data_dir) {
  std::lock_guard writing(g_workers_file_writer);
  bool enabled = !floating_state(store).enabled;
  if (auto written = write_enabled(store, data_dir, enabled); !written.ok()) return std::move(written).take_error();
  return enabled;
}

Result<FloatingSettings> persist_floating_settings(FloatingStore& store, const std::filesystem::path& data_dir,
                                                   const FloatingSettings& settings) {
  std::lock_guard writing(g_settings_file_writer);
  if (auto written = write_file_creating_dirs(floating_settings_path(data_dir), serialize_floating_settings(settings));
      !written.ok())
    return std::move(written).take_error();
  FloatingSettings before;
  {
    std::lock_guard lock(store.mutex);
    before = store.state.settings;
    // A dock that no longer auto-hides must not stay hidden from an earlier auto-hide.
    if (!settings.autoHide) store.state.revealed = true;
    store.state.settings = settings;
  }
  notify_mode_change(store);
  return before;
}

std::optional<bool> floating_enabled_from_text(std::string_view text) {
  auto value = parse_json_text(text);
  if (!value.ok() || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

void load_floating_files(FloatingStore& store, const std::optional<std::filesystem::path>& data_dir) {
  bool enabled = false;
  FloatingSettings settings;
  if (data_dir) {
    if (auto text = read_regular_file(floating_workers_path(*data_dir)))
      enabled = floating_enabled_from_text(*text).value_or(false);
    if (auto text = read_regular_file(floating_settings_path(*data_dir))) {
      auto read = floating_settings_from_reader(*text);
      if (read.ok()) settings = *read;
    }
  }
  {
    std::lock_guard lock(store.mutex);
    store.state.enabled = enabled;
    store.state.settings = settings;
  }
  notify_mode_change(store);
}

}  // namespace workers::floating
