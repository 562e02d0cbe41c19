/*
 * Unpacks a signed update archive into a fresh hidden folder beside the installation, then
 * exchanges the two folders with one rename. unpack checks every entry before writing it.
 * inside_path and link_stays_inside keep names and symlink targets under the root, while hard
 * links and other file kinds are refused, and a running total caps the content size.
 * relocate_launcher then rewrites the staged launcher's Exec and Icon lines to name the
 * installation folder. install_archive calls check_installation first and removes the staging
 * folder on every path, including success, when that folder ends up holding the old installation.
 */
#include "updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

namespace workers::updater {

namespace fs = std::filesystem;

namespace {

// A relative path whose parts never climb out: no "..", nothing absolute, nothing empty.
std::optional<fs::path> inside_path(std::string_view text) {
  // An empty name or one starting with '/' is refused outright, and a name like "a/../b" is
  // refused at its ".." part even though it would land inside.
  if (text.empty() || text.front() == '/') return std::nullopt;
  fs::path out;
  std::size_t start = 0;
  // Using <= lets a trailing slash yield one last empty part, which is dropped: "a/./b/" gives
  // "a/b", and "./" gives an empty path, which the caller skips.
  while (start <= text.size()) {
    auto slash = text.find('/', start);
    auto part = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Whether a link at `entry` (relative to the root) pointing to `target` stays inside the root.
bool link_stays_inside(const fs::path& entry, std::string_view target) {
  // Absolute and empty targets are refused; a relative target is resolved from the link's own
  // folder, so depth starts at that folder's count of parts.
  if (target.empty() || target.front() == '/') return false;
  int depth = 0;
  for (const auto& part : entry.parent_path()) {
    if (!part.empty()) ++depth;
  }
  std::size_t start = 0;
  while (start <= target.size()) {
    auto slash = target.find('/', start);
    auto part = target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Each ".." climbs one level, and falling below the root refuses the link: for entry "lib/x"
    // (depth 1), "../y" reaches depth 0 and passes, while "../../y" reaches -1 and fails.
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// Deleters that free each libarchive handle on every early return of unpack.
struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Failures caused by the archive's content carry this prefix, unlike read or write errors.
Status refused(std::string_view why) { return fail("the update was refused: " + std::string(why)); }

// Copies entries from the archive into root one by one, checking each header before its data is
// written; a failure midway leaves the earlier entries on disk, and install_archive removes them
// with the staging folder.
Status unpack(const fs::path& archive_path, const fs::path& root) {
  std::unique_ptr<archive, ReadCloser> in(archive_read_new());
  std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
  if (!in || !out) return fail("the update could not be unpacked: out of memory");
  // Any compression filter is accepted, but only the tar and zip formats.
  archive_read_support_filter_all(in.get());
  archive_read_support_format_tar(in.get());
  archive_read_support_format_zip(in.get());
  // On top of the checks below, libarchive itself refuses ".." paths, writing through symlinks and
  // replacing files that already exist.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return fail("the update could not be unpacked: " + std::string(archive_error_string(in.get())));
  unsigned long long total = 0;
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail("the update could not be unpacked: " + std::string(archive_error_string(in.get())));
    const char* name = archive_entry_pathname(entry);
    // A missing pathname is checked as an empty name, which inside_path refuses.
    auto rel = inside_path(name ? name : "");
    if (!rel) return refused(std::string("the entry \"") + (name ? name : "") + "\" leaves the installation folder");
    if (rel->empty()) continue;  // the archive's own "./"
    // Any hard link entry is refused, whatever it points to.
    if (archive_entry_hardlink(entry)) return refused("the entry \"" + rel->string() + "\" is a hard link");
    auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*rel, target))
        return refused("the link \"" + rel->string() + "\" points out of the installation folder");
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return refused("the entry \"" + rel->string() + "\" is not a file, folder or link");
    }
    // The total uses the sizes declared in the headers, with a negative size counted as zero, and
    // the entry that would pass kMaxUnpackedBytes is refused before it is written.
    total += static_cast<unsigned long long>(std::max<la_int64_t>(0, archive_entry_size(entry)));
    if (total > kMaxUnpackedBytes) return refused("it unpacks to more than 4 GiB");
    // Never owned by whoever packed it, never set-id.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    // Rewriting the entry's path to one under root makes the writer place it there rather than
    // relative to the working folder.
    archive_entry_set_pathname(entry, (root / *rel).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return fail("the update could not be unpacked: " + std::string(archive_error_string(out.get())));
    // Folders, links and empty files have no data to copy; regular files are copied block by
    // block, each written at its own offset.
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      const void* block;
      size_t size;
      la_int64_t offset;
      while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
          return fail("the update could not be unpacked: " + std::string(archive_error_string(out.get())));
      }
      // The read loop ends on ARCHIVE_EOF for a complete entry; any other code is a read error.
      if (r != ARCHIVE_EOF)
        return fail("the update could not be unpacked: " + std::string(archive_error_string(in.get())));
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return fail("the update could not be unpacked: " + std::string(archive_error_string(out.get())));
  }
  // The close result is checked as well, since the writer can still report an error here after the
  // last entry.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return fail("the update could not be unpacked: " + std::string(archive_error_string(out.get())));
  return {};
}

// A path as one argument of a launcher's Exec line: double quotes, with " ` $ and \ escaped,
// and that escaping's backslashes doubled again for the file's string rules.
std::string exec_quoted(const std::string& path) {
  // Example: /opt/a$b becomes "/opt/a\\$b" in the file, and each backslash in the path becomes
  // four backslashes.
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\') {
      out += "\\\\\\\\";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    out += c;
  }
  return out + "\"";
}

// The launcher in an update names the folder its release was built for: point it at this one.
Status relocate_launcher(const fs::path& staged, const fs::path& install_dir) {
  const fs::path launcher = staged / "workers.desktop";
  std::error_code ec;
  // An update without a launcher file is not an error; nothing is rewritten.
  if (!fs::is_regular_file(launcher, ec)) return {};
  std::ifstream in(launcher);
  std::string text, line;
  while (std::getline(in, line)) {
    // Only lines starting with Exec= or Icon= are replaced, and the Exec line always becomes the
    // quoted program path plus " %u", whatever it held before.
    if (line.rfind("Exec=", 0) == 0) line = "Exec=" + exec_quoted((install_dir / kProgramName).string()) + " %u";
    else if (line.rfind("Icon=", 0) == 0) line = "Icon=" + (install_dir / "icons" / "workers.png").string();
    // Every line is written back with "\n", so a final line without one gains it, and a "\r" left
    // by getline stays part of the line.
    text += line + "\n";
  }
  in.close();
  // The whole file was read into memory first, because opening it with trunc empties it.
  std::ofstream out(launcher, std::ios::trunc);
  out << text;
  out.close();
  if (!out) return fail("the update's launcher could not be written");
  return {};
}

}  // namespace

Status check_installation(const fs::path& install_dir) {
  std::error_code ec;
  // Both a non-empty path and the marker file are required; an empty path fails here before the
  // marker is looked for.
  if (install_dir.empty() || !fs::is_regular_file(install_dir / kInstallMarker, ec))
    return fail("this copy of Tavix was not installed with `make install` (" + install_dir.string() +
                "), so it cannot update itself");
  const fs::path parent = install_dir.parent_path();
  // The parent must be writable too, because the staging folder is created there and the final
  // rename changes its entries.
  if (::access(install_dir.c_str(), W_OK) != 0 || ::access(parent.c_str(), W_OK) != 0)
    return fail("Tavix is installed where this user cannot write (" + install_dir.string() +
                "): the system's package manager updates it");
  return {};
}

Status install_archive(const fs::path& archive_path, const fs::path& install_dir) {
  if (auto s = check_installation(install_dir); !s.ok()) return s;
  const fs::path parent = install_dir.parent_path();
  // The staging folder is a hidden sibling in the same parent, e.g. /opt/app gives
  // /opt/.app.update-XXXXXX.
  std::string pattern = (parent / ("." + install_dir.filename().string() + ".update-XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the created folder's path.
  if (!::mkdtemp(pattern.data()))
    return fail("the update could not be unpacked beside the installation: " + std::string(std::strerror(errno)));
  const fs::path staging = pattern;
  auto discard = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  // Entries are written under the staging folder's real path: libarchive then refuses to
  // write through any link, including one an earlier entry made.
  std::error_code real_ec;
  const fs::path real_staging = fs::canonical(staging, real_ec);
  if (real_ec) {
    discard();
    return fail("the update could not be unpacked beside the installation: " + real_ec.message());
  }
  if (auto s = unpack(archive_path, real_staging); !s.ok()) {
    discard();
    return s;
  }
  std::error_code ec;
  // The staging name and real_staging name the same folder; an archive lacking the marker or the
  // program file is refused.
  if (!fs::is_regular_file(staging / kInstallMarker, ec) || !fs::is_regular_file(staging / kProgramName, ec)) {
    discard();
    return refused("it holds no installation of Tavix");
  }
  // The rewritten launcher names install_dir, the final location, not the staging folder it sits
  // in now.
  if (auto s = relocate_launcher(real_staging, install_dir); !s.ok()) {
    discard();
    return s;
  }
  ::chmod(staging.c_str(), 0755);
  // One atomic exchange: the new folder takes the installation's name, the old one the staging name.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) != 0) {
    // errno is saved before discard, whose filesystem calls may change it.
    int err = errno;
    discard();
    return fail("the update could not be swapped in: " + std::string(std::strerror(err)));
  }
  // The running program keeps its open files; the old folder's names are no longer needed.
  discard();
  return {};
}

}  // namespace workers::updater
