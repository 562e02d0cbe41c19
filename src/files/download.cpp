#include "files/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "http/http.h"
#include "shell/folders.h"

namespace workers::files {

namespace {

// ---- UTF-8 text as code points (the text is valid UTF-8 by the time it gets here) --------

std::u32string decode(std::string_view text) {
  std::u32string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = s[i];
    std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += length;
  }
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_removed(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
      return true;
    default:
      return false;
  }
}

std::u32string trim_white_space(std::u32string text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_white_space(text[begin])) ++begin;
  while (end > begin && is_white_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// A hexadecimal value the way an unsigned number parser reads two characters: two digits,
// or a plus sign and one digit.
std::optional<unsigned char> hex_byte(char a, char b) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (a == '+') {
    int low = digit(b);
    if (low < 0) return std::nullopt;
    return static_cast<unsigned char>(low);
  }
  int high = digit(a), low = digit(b);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<unsigned char>(high * 16 + low);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      if (auto byte = hex_byte(text[i + 1], text[i + 2])) {
        out += static_cast<char>(*byte);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

constexpr std::array<const char*, 22> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

bool is_reserved(std::string stem) {
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* reserved : kReservedNames)
    if (stem == reserved) return true;
  return false;
}

// `text` cut to at most `limit` bytes without splitting a character.
std::string cut_utf8(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string system_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// The longest name the folder's file system takes, in bytes.
std::size_t name_max(const std::filesystem::path& folder) {
  long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

// The size in bytes of the text's first character.
std::size_t first_character_size(const std::string& text) {
  if (text.empty()) return 0;
  unsigned char lead = static_cast<unsigned char>(text[0]);
  std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(size, text.size());
}

// The candidate name for attempt n (0: the name itself), shortened to `limit` bytes. The stem
// keeps at least its first character, so a cut never leaves a hidden file named by the
// extension alone; the extension stays whole unless it cannot fit beside that character and
// the counter, and then it keeps its start.
std::string candidate(const NameParts& parts, unsigned long long n, std::size_t limit) {
  std::string suffix = n == 0 ? "" : " (" + std::to_string(n) + ")";
  std::string extension = parts.extension ? "." + *parts.extension : "";
  const std::size_t first = first_character_size(parts.stem);
  if (suffix.size() + extension.size() + first <= limit)
    return cut_utf8(parts.stem, limit - suffix.size() - extension.size()) + suffix + extension;
  std::string name = parts.stem.substr(0, first) + suffix;
  if (parts.extension && limit > name.size() + 1) {
    std::string kept = cut_utf8(*parts.extension, limit - name.size() - 1);
    if (!kept.empty()) name += "." + kept;
  }
  return name;
}

}  // namespace

std::string filter_file_name_chars(std::string_view text) {
  std::u32string kept;
  for (char32_t c : decode(text))
    if (!is_removed(c)) kept.push_back(c);
  return encode(kept);
}

NameParts split_name(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string download_file_name(const std::optional<std::string>& header) {
  std::string raw = header.value_or("");
  for (unsigned char c : raw)
    if ((c < 0x20 || c > 0x7E) && c != '\t') {
      raw.clear();
      break;
    }
  std::string text = http::lossy_utf8(percent_decode(raw));
  if (auto cut = text.find_last_of("/\\"); cut != std::string::npos) text.erase(0, cut + 1);
  const bool sent_hidden = text.starts_with('.');

  std::u32string name = trim_white_space(decode(text));
  name = trim_white_space(decode(filter_file_name_chars(encode(name))));
  while (!name.empty() && (name.back() == U'.' || name.back() == U' ')) name.pop_back();
  if (name.empty()) return "download";

  std::string out = encode(name);
  // Only a name sent with a leading dot is saved as a hidden file: one that gained its dot
  // when the characters before it were dropped (?.bashrc, a space before .desktop) is not.
  if (out.starts_with('.') && !sent_hidden) out.insert(0, "_");
  if (is_reserved(split_name(out).stem)) out.insert(0, "_");
  return out;
}

Result<std::filesystem::path> write_free_file(const std::filesystem::path& folder, const std::string& name,
                                              std::string_view bytes) {
  const NameParts parts = split_name(name);
  const std::size_t limit = name_max(folder);
  for (unsigned long long n = 0;; ++n) {
    std::filesystem::path path = folder / candidate(parts, n, limit);
    // Taken only by creating it: no link is followed and nothing that exists is replaced.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(system_error(errno));
    }
    std::size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
      ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (wrote < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      done += static_cast<std::size_t>(wrote);
    }
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err != 0) {
      // A half-written file is no download: it goes rather than pass for the whole one.
      ::unlink(path.c_str());
      return fail(system_error(err));
    }
    return path;
  }
}

Result<std::string> save_download(shell::Shell& app, const shell::RawBody* bytes, const shell::Headers& headers) {
  if (!bytes) return fail("save_download: expected the file's raw bytes");
  std::optional<std::string> header;
  if (auto it = headers.find("x-file-name"); it != headers.end()) header = it->second;
  std::string name = download_file_name(header);

  auto folder = shell::folders(app).download_dir();
  if (!folder.ok()) return fail("save_download: no Downloads folder: " + folder.error());
  // A fresh account may not have the folder yet; a failure here shows in the write below.
  std::error_code ignored;
  std::filesystem::create_directories(*folder, ignored);
  auto written = write_free_file(*folder, name,
                                 std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!written.ok()) return fail("save_download: " + written.error());
  return http::lossy_utf8(written->string());
}

}  // namespace workers::files
