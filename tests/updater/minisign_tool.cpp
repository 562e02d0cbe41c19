/*
 * Drives the minisign command-line tool through the shell to make key pairs and detached
 * signatures, and encodes raw bytes as padded standard base64 with libsodium. Each tool call
 * discards its output, so only the exit status tells the caller whether it worked.
 */
#include "minisign_tool.h"

#include <sodium.h>

#include <cstdlib>

namespace workers::testing {

namespace {

// std::system gives 0 only when the shell ran and the command exited 0, so a missing minisign or a
// failed run both come back as false.
bool run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The single quotes keep a path with spaces as one shell word.
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::filesystem::path with_suffix(const std::filesystem::path& stem, const char* suffix) {
  return stem.string() + suffix;
}

}  // namespace

bool make_minisign_key(const std::filesystem::path& stem) {
  // -W asks for a key with no password, so signing later never waits on a prompt.
  return run_quietly("minisign -G -W -p " + quoted(with_suffix(stem, ".pub")) + " -s " +
                     quoted(with_suffix(stem, ".sec")));
}

bool minisign_sign(const std::filesystem::path& key_stem, const std::filesystem::path& file,
                   const std::filesystem::path& signature, const std::string& comment, bool legacy) {
  // The trusted comment is wrapped in single quotes, so tabs and spaces in it, as in
  // "timestamp:1\tversion:5.9.157", reach minisign as one argument.
  return run_quietly("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(with_suffix(key_stem, ".sec")) +
                     " -m " + quoted(file) + " -x " + quoted(signature) + " -t '" + comment + "'");
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_ENCODED_LEN includes room for the NUL that sodium_bin2base64 writes, so the last
  // byte is dropped; for 3 input bytes the length is 5 and the result is 4 characters.
  out.resize(out.size() - 1);
  return out;
}

}  // namespace workers::testing
