// Saving a download: the page's suggested name made safe, a free name in the Downloads
// folder, and the bytes written there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.h"
#include "shell/shell.h"

namespace workers::files {

// The text without control characters (U+0000 to U+001F, U+007F to U+009F) and without
// " * / : < > ? \ and |. The text is UTF-8.
std::string filter_file_name_chars(std::string_view text);

// The file name to save under, from the `x-file-name` header's value (absent: none sent). It
// begins with a dot only when the name sent (its part after the last separator) does.
std::string download_file_name(const std::optional<std::string>& header);

// The part before the last dot, and the part after it; a name without a dot, or whose only
// dot is its first character, is all stem.
struct NameParts {
  std::string stem;
  std::optional<std::string> extension;
};
NameParts split_name(const std::string& name);

// Writes `bytes` to a new file named `name` (or "{stem} ({n}).{ext}" with the first n that is
// free) in `folder`. A name is taken only by creating it: a file that appears between two
// looks is never overwritten, and a dangling symbolic link counts as taken. A name longer
// than the folder's file system allows loses the end of its stem, but never the stem's first
// character, and the extension is cut only when it cannot fit beside that character.
Result<std::filesystem::path> write_free_file(const std::filesystem::path& folder, const std::string& name,
                                              std::string_view bytes);

// The command: the raw bytes (null when the call carried named arguments) and headers in,
// the written file's path (as lossy UTF-8 text) out.
Result<std::string> save_download(shell::Shell& app, const shell::RawBody* bytes, const shell::Headers& headers);

}  // namespace workers::files
