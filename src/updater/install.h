// Installing an update on this platform: the program lives in one folder (laid out by
// `make install`: the program, the packaged backend's folder, the launcher file and a
// marker); an update is a signed archive of that folder. It is unpacked beside the
// installation and swapped in with one rename, so the installation is either the old
// one, whole, or the new one, whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/result.h"

namespace workers::updater {

// The file that marks a folder as an installation the updater may replace.
inline constexpr const char* kInstallMarker = ".workers-installation";
// The program's file name inside the folder.
inline constexpr const char* kProgramName = "workers";
// Unpacked bytes an update may hold at most.
inline constexpr unsigned long long kMaxUnpackedBytes = 4ULL << 30;

// Whether the updater may replace `install_dir`: an installation made by `make install`
// that this user can write (its folder and the folder holding it). Otherwise a text the
// user can act on.
Status check_installation(const std::filesystem::path& install_dir);

// Unpacks `archive` beside `install_dir` and swaps it in. Refuses, before anything is
// swapped, an entry whose path leaves the folder (absolute, "..", a link pointing out, a
// hard link), a special file, and an archive that holds no installation. On every failure
// `install_dir` is left as it was.
Status install_archive(const std::filesystem::path& archive, const std::filesystem::path& install_dir);

}  // namespace workers::updater
