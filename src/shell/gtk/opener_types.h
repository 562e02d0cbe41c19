// What the file opener asks of the desktop: which files it shows in the file manager instead
// of opening (by their content type and the program that would open them), and showing an
// item in the file manager.
#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "runtime/result.h"
#include "shell/opener.h"

namespace workers::shell::gtk {

// Names as the shared MIME database spells them (not aliases); a type that is a kind of one
// of these (a script is a kind of application/x-executable) counts too.
inline constexpr std::array<const char*, 20> kRevealedTypes = {
    // programs, scripts and launchers
    "application/x-executable", "application/x-sharedlib", "application/x-desktop",
    "application/x-ms-dos-executable", "application/x-msi", "application/x-java-archive",
    "application/x-shellscript", "application/vnd.appimage",
    // pages and pictures that run script in the browser that opens them
    "text/html", "application/xhtml+xml", "image/svg+xml", "image/svg+xml-compressed",
    // installer packages, which go to the software installer
    "application/vnd.debian.binary-package", "application/x-rpm", "application/vnd.flatpak",
    "application/vnd.flatpak.ref", "application/vnd.flatpak.repo", "application/vnd.snap",
    // newer databases' names for programs that older ones call x-sharedlib and
    // x-ms-dos-executable (unknown to those, so they match nothing there)
    "application/x-pie-executable", "application/vnd.microsoft.portable-executable",
};
// How many of kRevealedTypes come from newer databases only (the last ones).
inline constexpr std::size_t kNewerDatabaseTypes = 2;

// The type the desktop gives the file when it opens it: from its name, and from its first
// bytes when the name does not settle it. Empty when the file cannot be read.
std::string desktop_content_type(const std::filesystem::path& path);

// Whether a file of `content_type` is shown instead of opened: the type is, or is a kind of,
// one of kRevealedTypes; or it is XML of any kind (a feed, an outline, a formula, a track...)
// and the desktop's default program for it is a web browser, which runs the XHTML script
// inside. A browser is judged by the program an entry runs: an entry that takes http or https
// links (by its own list, mimeapps.list's additions or as the default for them), or whose
// command runs the program of one (found in PATH's absolute folders, links resolved; for a
// snap or flatpak app, the same app). XML whose default program is another kind (a track
// viewer, an editor that also lists HTML pages) is opened in it.
bool is_revealed_type(const std::string& content_type);

// Shows `path` selected in the file manager that owns org.freedesktop.FileManager1 on the
// session bus, or that the bus starts on demand; where none takes it within a few seconds,
// opens the folder that holds it. `done` hears, on the main thread, once the file manager
// has answered or the folder was handed to its program: null, or why neither showed it.
void reveal_in_file_manager(const std::filesystem::path& path, RevealDone done);

}  // namespace workers::shell::gtk
