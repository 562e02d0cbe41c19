#include "os/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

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
  std::string temp = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return system_error(errno);

  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return system_error(err);
  };
  if (::fchmod(fd, mode) != 0) return abandon(errno);
  if (!write_all(fd, data)) return abandon(errno);
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return system_error(err);
  }
  if (options.before_rename) options.before_rename();
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return system_error(err);
  }
  // The rename itself lives in the folder: sync it too so the new name survives a power loss.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace workers::os
