// Brings the user's backend configuration (.env) in step with the program's own copy
// (.env.electron): managed keys take the program's values, keys the user's file
// lacks are appended, every other line stays as the user wrote it.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/atomic_file.h"
#include "runtime/result.h"

namespace workers::executor {

// Keys whose values the program's copy decides, compared exactly.
inline constexpr std::array<std::string_view, 10> MANAGED_ENV_KEYS = {
    "RPZ_PROXY_URL",
    "RPZ_DEV_MODE",
    "TAVIX_CLIENT_ID",
    "TAVIX_OAUTH_URL",
    "TAVIX_BACKEND_URL",
    "TAVIX_SUPABASE_URL",
    "TAVIX_SUPABASE_PUBLISHABLE_KEY",
    "GMAIL_CLIENT_ID",
    "SPOTIFY_CLIENT_ID",
    "QUORIX_TUNNEL_URL",
};

// The most either configuration file may hold: a few hundred short lines in practice.
// A larger file is refused before it is read, so one cannot take the memory and the
// time of a start.
inline constexpr std::size_t MAX_ENV_FILE_BYTES = std::size_t{1} << 20;

struct EnvEntry {
  std::string key;
  std::string value;
  bool operator==(const EnvEntry&) const = default;
};

// Lines split at "\n", "\r\n" or a lone "\r"; no extra line after a final line end;
// an empty text has none.
std::vector<std::string_view> split_env_lines(std::string_view text);

// KEY=VALUE with Unicode white space trimmed around the line and the key; the value
// is taken literally. Blank lines, comments and lines without "=" give nothing.
std::optional<EnvEntry> parse_env_line(std::string_view line);

// A managed key's line becomes KEY=<first non-empty program value>; every other line,
// and a managed key the program gives no value, comes back as read.
std::string rewrite_env_line(std::string_view line, std::span<const std::string_view> managed_keys,
                             const std::vector<EnvEntry>& program_entries);

// The user's file as it should read after a merge with the program's copy.
std::string merged_env_text(std::string_view program_text, std::string_view user_text);

// Reads both files and rewrites the user's file (atomically) only when its text changes.
// Blocking file work: never on the main thread.
// `write_options` reaches the atomic write; tests use its hook.
Status merge_env_file(const std::filesystem::path& bundled_config, const std::filesystem::path& user_config,
                      const os::AtomicWriteOptions& write_options = {});

}  // namespace workers::executor
