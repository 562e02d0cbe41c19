// Minisign signatures, checked with libsodium: the legacy form ("Ed", Ed25519 over the
// file) and the prehashed form ("ED", Ed25519 over the file's BLAKE2b-512), each with the
// signed trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/result.h"

namespace workers::updater {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The key as configured: base64 of the two-line public-key file, or its key line alone.
Result<PublicKey> parse_public_key(std::string_view text);
// A signature file's text, or that text in base64 (as update feeds carry it).
Result<Signature> parse_signature(std::string_view text);
// Checks `file` and the trusted comment against `key`; answers the trusted comment.
Result<std::string> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file);

// Standard base64 (padding required); none on anything else.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace workers::updater
