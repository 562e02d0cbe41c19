// The content types the file opener shows in the file manager instead of opening: types that
// run code when the desktop opens them.
#pragma once

#include <array>
#include <filesystem>
#include <string>

namespace workers::shell::gtk {

// Names as the shared MIME database spells them (not aliases); a type that is a kind of one
// of these (a script is a kind of application/x-executable) counts too.
inline constexpr std::array<const char*, 23> kRevealedTypes = {
    // programs, scripts and launchers
    "application/x-executable", "application/x-sharedlib", "application/x-desktop",
    "application/x-ms-dos-executable", "application/x-msi", "application/x-java-archive",
    "application/x-shellscript", "application/vnd.appimage",
    // pages and pictures that run script in the browser that opens them
    "text/html", "application/xhtml+xml", "image/svg+xml", "image/svg+xml-compressed",
    // XML documents a browser renders as such, running the XHTML script inside them
    "application/rss+xml", "application/atom+xml", "application/xslt+xml",
    // installer packages, which go to the software installer
    "application/vnd.debian.binary-package", "application/x-rpm", "application/vnd.flatpak",
    "application/vnd.flatpak.ref", "application/vnd.flatpak.repo", "application/vnd.snap",
    // newer databases' names for programs that older ones call x-sharedlib and
    // x-ms-dos-executable (unknown to those, so they match nothing there)
    "application/x-pie-executable", "application/vnd.microsoft.portable-executable",
};
// How many of kRevealedTypes come from newer databases only (the last ones).
inline constexpr std::size_t kNewerDatabaseTypes = 2;

// Types refused only as themselves, not as their kinds. Plain XML (text/xml is its alias)
// goes to the browser, which runs its script; the kinds of XML known by their own extension
// (a MathML formula, a GPX track) ran none when opened, and stay openable.
inline constexpr std::array<const char*, 1> kRevealedExactTypes = {"application/xml"};

// The type the desktop gives the file when it opens it: from its name, and from its first
// bytes when the name does not settle it. Empty when the file cannot be read.
std::string desktop_content_type(const std::filesystem::path& path);

// Whether `content_type` is, or is a kind of, one of kRevealedTypes, or is one of
// kRevealedExactTypes.
bool is_revealed_type(const std::string& content_type);

}  // namespace workers::shell::gtk
