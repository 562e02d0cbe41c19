/*
 * Parses minisign public keys and signatures from their text forms and verifies a downloaded file
 * with libsodium. parse_public_key and parse_signature both rely on base64_decode and lines, and
 * each accepts either the file text or its base64. verify_file then checks, in order, the key id,
 * the Ed25519 signature over the file or its BLAKE2b digest, and the global signature over the
 * signature bytes plus the trusted comment. init_sodium runs before every libsodium call.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace workers::updater {

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Splits on '\n' and drops one trailing '\r' per line; a final newline adds no empty line, so
// "a\nb\n" gives two lines.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool init_sodium() {
  // The static is initialized once on first use, even with concurrent callers, and later calls
  // return that first result.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (!init_sodium()) return std::nullopt;
  text = trim(text);
  // Room for the output: every 4 characters decode to at most 3 bytes, plus 3 spare, so 56
  // characters allow 45 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // The end pointer must reach the end of the trimmed text, so a stray character makes the decode
  // fail instead of stopping early.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  constexpr const char* kBad = "the update public key is not a minisign public key";
  auto decoded = base64_decode(text);
  if (!decoded) return fail(kBad);
  std::string raw = *decoded;
  // 42 bytes is a raw key: 2 algorithm bytes, an 8-byte key id and a 32-byte Ed25519 key. Any
  // other size means the text was the base64 of the whole key file.
  if (raw.size() != 42) {
    // The whole key file: its second line is the key.
    auto ls = lines(raw);
    if (ls.size() < 2) return fail(kBad);
    auto key_line = base64_decode(ls[1]);
    if (!key_line) return fail(kBad);
    raw = *key_line;
  }
  // Only the "Ed" algorithm is accepted for keys, whichever path produced raw.
  if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0) return fail(kBad);
  PublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  constexpr const char* kBad = "the update's signature is not a minisign signature";
  std::string owned(text);
  // Text without the untrusted comment marker is taken to be base64 of the signature file and
  // decoded first.
  if (owned.find("untrusted comment:") == std::string::npos) {
    auto decoded = base64_decode(text);
    if (!decoded) return fail(kBad);
    owned = *decoded;
  }
  auto ls = lines(owned);
  if (ls.size() < 4 || ls[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) return fail(kBad);
  auto sig = base64_decode(ls[1]);
  auto global = base64_decode(ls[3]);
  // 74 bytes = 2 algorithm bytes + 8-byte key id + 64-byte signature; the global signature is a
  // bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return fail(kBad);
  Signature s;
  std::string_view alg(sig->data(), 2);
  // "ED" marks the prehashed form; any two bytes other than "ED" or "Ed" are refused.
  if (alg == "ED") {
    s.prehashed = true;
  } else if (alg != "Ed") {
    return fail("the update's signature uses an unknown algorithm");
  }
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  // The comment is stored without its prefix, exactly as the global signature covers it.
  s.trusted_comment = std::string(ls[2].substr(kTrustedPrefix.size()));
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

Result<std::string> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file) {
  if (!init_sodium()) return fail("the signature checker could not start");
  // A key id mismatch is reported before the file is opened or hashed.
  if (signature.key_id != key.key_id) return fail("the update was signed with another key than this program trusts");
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("the downloaded update could not be read");
  std::vector<unsigned char> buffer(1 << 16);
  bool ok;
  if (signature.prehashed) {
    crypto_generichash_state state;
    // Unkeyed BLAKE2b with the largest digest size; in this form the signature covers this digest
    // instead of the file.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // The last read fills less than the buffer and ends the loop, but gcount still reports the
    // bytes it did read, so the tail is hashed.
    while (in) {
      in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
      crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(in.gcount()));
    }
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    ok = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data()) == 0;
  } else {
    // The legacy form reads the whole file into memory, because it is verified in one call.
    std::vector<unsigned char> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ok = crypto_sign_verify_detached(signature.signature.data(), whole.data(), whole.size(), key.key.data()) == 0;
  }
  if (!ok) return fail("the update's signature does not match the downloaded file");
  // The global signature covers the 64 signature bytes followed by the trusted comment, tying the
  // comment to this signature.
  std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0)
    return fail("the update signature's trusted comment was altered");
  // The comment is returned only after both checks pass, for the caller to read its fields.
  return signature.trusted_comment;
}

}  // namespace workers::updater
