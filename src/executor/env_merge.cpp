#include "executor/env_merge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <unordered_set>

namespace workers::executor {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;
constexpr const char* kNotRegular = "not a regular file";

struct CodePoint {
  char32_t value;
  size_t length;
};

// One strictly valid UTF-8 sequence at `at`; an invalid byte comes back as kInvalid, length 1.
CodePoint decode(std::string_view s, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(at);
  if (b0 < 0x80) return {b0, 1};
  size_t length = 0;
  char32_t value = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kInvalid, 1};
  }
  if (at + length > s.size()) return {kInvalid, 1};
  for (size_t i = 1; i < length; ++i) {
    unsigned char b = byte(at + i);
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return {kInvalid, 1};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, length};
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto cp = decode(s, i);
    if (cp.value == kInvalid) return false;
    i += cp.length;
  }
  return true;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    auto cp = decode(s, begin);
    if (!is_white_space(cp.value)) break;
    begin += cp.length;
  }
  size_t end = s.size();
  while (end > begin) {
    // The last code point starts at most four bytes back.
    bool trimmed = false;
    for (size_t back = 1; back <= 4 && back <= end - begin; ++back) {
      auto cp = decode(s, end - back);
      if (cp.value != kInvalid && cp.length == back) {
        if (is_white_space(cp.value)) {
          end -= back;
          trimmed = true;
        }
        break;
      }
    }
    if (!trimmed) break;
  }
  return s.substr(begin, end - begin);
}

struct ReadResult {
  std::optional<std::string> text;
  int err = 0;          // the system error when the file could not be read
  std::string message;  // what to tell the user
};

// The whole file as UTF-8 text.
ReadResult read_text(const std::filesystem::path& path) {
  ReadResult result;
  auto failed = [&](int err) {
    result.err = err;
    result.message = std::generic_category().message(err);
    return result;
  };
  // Not blocking in open: a FIFO put in the file's place would otherwise hold the start
  // until something writes to it. Only a regular file is read at all.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return failed(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    ::close(fd);
    if (st.st_mode == 0) return failed(err);
    if (S_ISDIR(st.st_mode)) return failed(EISDIR);
    result.err = EINVAL;
    result.message = kNotRegular;
    return result;
  }
  auto too_large = [&] {
    ::close(fd);
    result.err = EFBIG;
    result.message = path.string() + " is larger than " + std::to_string(MAX_ENV_FILE_BYTES >> 20) +
                     " MiB, the most a backend configuration file may hold";
    return result;
  };
  if (static_cast<std::uintmax_t>(st.st_size) > MAX_ENV_FILE_BYTES) return too_large();
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return failed(err);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    // The file may grow while it is read.
    if (text.size() > MAX_ENV_FILE_BYTES) return too_large();
  }
  ::close(fd);
  if (!valid_utf8(text)) {
    result.err = EILSEQ;
    result.message = "stream did not contain valid UTF-8";
    return result;
  }
  result.text = std::move(text);
  return result;
}

}  // namespace

std::vector<std::string_view> split_env_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    // A lone "\r" ends a line too, as the backend's own reader takes it: kept inside a
    // line it would be written back, and no "\r" is ever written.
    size_t length = text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
    text.remove_prefix(end + length);
  }
  return lines;
}

std::optional<EnvEntry> parse_env_line(std::string_view line) {
  std::string_view trimmed = trim_white_space(line);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  auto eq = trimmed.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return EnvEntry{std::string(trim_white_space(trimmed.substr(0, eq))), std::string(trimmed.substr(eq + 1))};
}

std::string rewrite_env_line(std::string_view line, std::span<const std::string_view> managed_keys,
                             const std::vector<EnvEntry>& program_entries) {
  auto entry = parse_env_line(line);
  if (!entry || std::find(managed_keys.begin(), managed_keys.end(), entry->key) == managed_keys.end()) {
    return std::string(line);
  }
  for (const auto& program : program_entries) {
    if (program.key == entry->key && !program.value.empty()) return program.key + "=" + program.value;
  }
  return std::string(line);
}

std::string merged_env_text(std::string_view program_text, std::string_view user_text) {
  std::vector<EnvEntry> program_entries;
  for (auto line : split_env_lines(program_text)) {
    if (auto entry = parse_env_line(line)) program_entries.push_back(std::move(*entry));
  }
  auto user_lines = split_env_lines(user_text);
  std::unordered_set<std::string> user_keys;
  for (auto line : user_lines) {
    if (auto entry = parse_env_line(line)) user_keys.insert(std::move(entry->key));
  }

  std::string text;
  for (auto line : user_lines) {
    text += rewrite_env_line(line, MANAGED_ENV_KEYS, program_entries);
    text += '\n';
  }
  // Keys the user's file lacks, in the program's order; user_keys stays as read, so
  // a key the program's copy repeats is added as often as it appears there.
  for (const auto& entry : program_entries) {
    if (user_keys.count(entry.key)) continue;
    text += entry.key + "=" + entry.value + "\n";
  }
  if (text.empty()) text = "\n";
  return text;
}

Status merge_env_file(const std::filesystem::path& bundled_config, const std::filesystem::path& user_config,
                      const os::AtomicWriteOptions& write_options) {
  auto bundled = read_text(bundled_config);
  if (bundled.err == EFBIG) return fail(bundled.message);
  if (!bundled.text) {
    return fail("the bundled executor config is missing (" + bundled_config.string() + "): " + bundled.message);
  }

  auto user = read_text(user_config);
  if (user.err == EFBIG) return fail(user.message);
  if (!user.text) {
    if (user.err != ENOENT) {
      // Rewriting a file we cannot read as text would lose what the user put there;
      // the start stops and says which file needs attention.
      return fail("could not read " + user_config.string() + ": " + user.message);
    }
    auto written = os::write_file_atomic(user_config, *bundled.text, write_options);
    if (!written) return fail("could not write " + user_config.string() + ": " + written.error());
    return {};
  }

  std::string merged = merged_env_text(*bundled.text, *user.text);
  if (merged == *user.text) return {};
  auto written = os::write_file_atomic(user_config, merged, write_options);
  if (!written) return fail("could not update " + user_config.string() + ": " + written.error());
  return {};
}

}  // namespace workers::executor
