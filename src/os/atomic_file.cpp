#include "os/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace workers::os {
namespace {

Error system_error(int err) { return fail(std::generic_category().message(err)); }

// The file a write should replace: through a symbolic link to its target, so the
// link itself survives.
std::filesystem::path write_target(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  auto resolved = std::filesystem::canonical(path, ec);
  return ec ? path : resolved;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

constexpr std::string_view kTempMarker = ".tmp-";
constexpr size_t kTempSuffixLength = 6;  // as mkostemp makes it

std::string temp_prefix(const std::string& target_name) { return "." + target_name + std::string(kTempMarker); }

bool is_temp_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTempSuffixLength || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size())) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

std::string random_suffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::string suffix;
  for (size_t i = 0; i < kTempSuffixLength; ++i) suffix += kAlphabet[pick(engine)];
  return suffix;
}

// A writer killed between naming its temporary file and the rename leaves a whole copy
// of the data behind (a copy of secrets, for some files). Our own leftovers for this
// target are recognised by their name and removed; only regular files of our own user.
void remove_stale_temps(int dir_fd, const std::string& prefix) {
  int scan_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (scan_fd < 0) return;
  DIR* dir = ::fdopendir(scan_fd);
  if (!dir) {
    ::close(scan_fd);
    return;
  }
  const uid_t self = ::geteuid();
  while (dirent* entry = ::readdir(dir)) {
    if (!is_temp_name(entry->d_name, prefix)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == self) ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

// Syncs the folder so a new name in it survives a power loss.
void sync_folder(int dir_fd) { ::fsync(dir_fd); }

// Gives the unnamed file `fd` the name `name` in the folder; EEXIST when it is taken.
int link_unnamed(int fd, int dir_fd, const std::string& name) {
  std::string self_path = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self_path.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  int err = errno;
  if (err == EEXIST) return err;
  // Without /proc, the descriptor itself may do where the system permits it.
  if (::linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return err;
}

// 0, or the system error.
int fill(int fd, mode_t mode, std::string_view data, bool sync) {
  if (::fchmod(fd, mode) != 0 || !write_all(fd, data) || (sync && ::fsync(fd) != 0)) return errno;
  return 0;
}

// The data goes into a file with no name at all, so a writer killed at any point
// before it is complete leaves nothing behind; it is named only for the rename.
Status write_through_unnamed(int dir_fd, int fd, const std::string& target_name, std::string_view data, mode_t mode,
                             const AtomicWriteOptions& options) {
  Fd file{fd};
  if (int err = fill(fd, mode, data, options.sync); err != 0) return system_error(err);
  if (options.before_rename) options.before_rename();
  const std::string prefix = temp_prefix(target_name);
  remove_stale_temps(dir_fd, prefix);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = prefix + random_suffix();
    int err = link_unnamed(fd, dir_fd, temp);
    if (err == EEXIST) continue;
    if (err != 0) return system_error(err);
    if (::renameat(dir_fd, temp.c_str(), dir_fd, target_name.c_str()) == 0) {
      if (options.sync) sync_folder(dir_fd);
      return {};
    }
    err = errno;
    ::unlinkat(dir_fd, temp.c_str(), 0);
    // Another writer of the same file took our name away as stale: name it again.
    if (err != ENOENT) return system_error(err);
  }
  return system_error(EEXIST);
}

// For file systems without unnamed files: a named temporary file, after our own stale
// ones are cleared away.
Status write_through_named(int dir_fd, const std::filesystem::path& folder, const std::string& target_name,
                           std::string_view data, mode_t mode, const AtomicWriteOptions& options) {
  const std::string prefix = temp_prefix(target_name);
  remove_stale_temps(dir_fd, prefix);
  std::string temp = (folder / (prefix + "XXXXXX")).string();
  Fd file{::mkostemp(temp.data(), O_CLOEXEC)};
  if (file.fd < 0) return system_error(errno);

  auto abandon = [&](int err) {
    ::unlink(temp.c_str());
    return system_error(err);
  };
  if (int err = fill(file.fd, mode, data, options.sync); err != 0) return abandon(err);
  if (::close(std::exchange(file.fd, -1)) != 0) return abandon(errno);
  if (options.before_rename) options.before_rename();
  if (::rename(temp.c_str(), (folder / target_name).c_str()) != 0) return abandon(errno);
  if (options.sync) sync_folder(dir_fd);
  return {};
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view data, const AtomicWriteOptions& options) {
  const std::filesystem::path target = write_target(path);
  mode_t mode = options.new_file_mode;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return system_error(EISDIR);
    mode = existing.st_mode & 07777;
  } else if (errno != ENOENT) {
    return system_error(errno);
  }

  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const std::string name = target.filename().string();
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return system_error(errno);

  // Created owner-only whatever the umask; the final mode is set before any data lands.
  if (options.unnamed_temp) {
    int fd = ::openat(dir.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) return write_through_unnamed(dir.fd, fd, name, data, mode, options);
    // Kernels and file systems without unnamed files answer one of these.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return system_error(errno);
  }
  return write_through_named(dir.fd, folder, name, data, mode, options);
}

Status sync_file_and_folder(const std::filesystem::path& path) {
  const std::filesystem::path target = write_target(path);  // the file a write replaced
  Fd file{::open(target.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return system_error(errno);
  if (::fsync(file.fd) != 0) return system_error(errno);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return system_error(errno);
  sync_folder(dir.fd);
  return {};
}

}  // namespace workers::os
