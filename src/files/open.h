// Handing a local file or folder to the desktop: opened with its program, or shown selected
// in the file manager. A file that could run code is only ever shown.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "runtime/result.h"
#include "runtime/unique_function.h"
#include "shell/shell.h"

namespace workers::files {

// Extensions (lower case, no dot) of files that run code or lead to code when opened.
inline constexpr std::array<std::string_view, 60> BLOCKED_EXTENSIONS = {
    "app",         "command", "terminal", "tool", "action",   "workflow", "scpt",   "scptd",  "applescript",
    "osax",        "inetloc", "fileloc",  "webloc", "pkg",    "mpkg",     "dmg",    "iso",    "mobileconfig",
    "jar",         "exe",     "com",      "bat",  "cmd",      "msi",      "msp",    "scr",    "pif",
    "cpl",         "lnk",     "url",      "hta",  "js",       "jse",      "vbs",    "vbe",    "wsf",
    "wsh",         "ps1",     "psm1",     "py",   "pyw",      "reg",      "msc",    "application",
    "appref-ms",   "jnlp",    "chm",      "desktop", "appimage", "run",   "sh",     "bash",   "zsh",
    "csh",         "fish",    "pl",       "rb",   "html",     "htm",      "svg",
};

// Whether the extension of the path's last component, lower-cased, is blocked. A name with no
// dot, whose only dot is its first character, or that ends in a dot, has none that counts.
bool is_blocked_extension(std::string_view path);

// A command's answer, given once: at once, or when the file manager has answered.
using Answer = UniqueFunction<void(Status)>;

// Opens `path` with its program; a path that leads to a file that could run code (by its
// name or its target's name, an execute bit, a type the desktop runs, or XML that a browser
// would open) is revealed instead.
void open_path(shell::Shell& app, const std::string& path, Answer done);
// Shows `path` selected in the file manager, or its folder; answers once either has shown it
// or neither could.
void reveal_path_in_finder(shell::Shell& app, const std::string& path, Answer done);

}  // namespace workers::files
