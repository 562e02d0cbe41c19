// The minisign tool as the updater's tests use it: a key pair made for the test, files signed
// with it, and the base64 an update feed carries keys and signatures in.
#pragma once

#include <filesystem>
#include <string>

namespace workers::testing {

// Makes an unencrypted key pair, `<stem>.pub` and `<stem>.sec`.
bool make_minisign_key(const std::filesystem::path& stem);
// Signs `file` into `signature` with the secret key `<key_stem>.sec` and the trusted comment
// `comment`; `legacy` makes the older, unhashed signature form.
bool minisign_sign(const std::filesystem::path& key_stem, const std::filesystem::path& file,
                   const std::filesystem::path& signature, const std::string& comment, bool legacy = false);
// Standard base64, padded.
std::string base64(const std::string& bytes);

}  // namespace workers::testing
