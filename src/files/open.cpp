#include "files/open.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "http/http.h"
#include "shell/opener.h"

namespace workers::files {

namespace {

// Whether a file's own mode says it runs: the desktop launches such files rather than open
// them in a program, whatever their name.
bool has_execute_bit(const struct stat& info) {
  return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace

bool is_blocked_extension(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (path == "..") return false;
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension(path.substr(dot + 1));
  if (extension.empty() || http::lossy_utf8(extension) != extension) return false;
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return std::find(BLOCKED_EXTENSIONS.begin(), BLOCKED_EXTENSIONS.end(), extension) != BLOCKED_EXTENSIONS.end();
}

// A text with a NUL in it names, to the system, only its part before the NUL: not the path
// the page sent, so it names nothing.
static bool names_nothing(const std::string& path) { return path.empty() || path.find('\0') != std::string::npos; }

void open_path(shell::Shell& app, const std::string& path, Answer done) {
  struct stat info {};
  if (names_nothing(path) || ::stat(path.c_str(), &info) != 0)
    return done(fail("open_path: path does not exist: " + path));

  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  auto& opener = shell::opener(app);
  if (is_blocked_extension(path) || (!error && is_blocked_extension(canonical.string())) || has_execute_bit(info) ||
      opener.is_executable_type(path))
    return reveal_path_in_finder(app, path, std::move(done));

  if (auto opened = opener.open(path); !opened.ok()) return done(fail("explorer spawn failed: " + opened.error()));
  done({});
}

void reveal_path_in_finder(shell::Shell& app, const std::string& path, Answer done) {
  struct stat info {};
  if (names_nothing(path) || ::stat(path.c_str(), &info) != 0)
    return done(fail("reveal_path_in_finder: path does not exist: " + path));
  shell::opener(app).reveal(path, [done = std::move(done)](Status shown) mutable {
    if (!shown.ok()) return done(fail("explorer /select spawn failed: " + shown.error()));
    done({});
  });
}

}  // namespace workers::files
