// Builds the embedded asset table from the front end's dist/ folder: one Brotli
// stream per file, the CSP hashes of the scripts, two perfect-hash maps, and the
// generated source that places it all in the program's read-only data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace workers::tools {

struct AssetFile {
  std::string key;  // "/" + the path relative to dist, "/" between segments
  std::vector<uint8_t> bytes;
};

// Every regular file under `dir`, sorted by key. Throws std::runtime_error when
// the folder cannot be read.
std::vector<AssetFile> read_assets(const std::filesystem::path& dir);

// One complete Brotli stream at quality 9 with a 22-bit window.
std::vector<uint8_t> brotli_compress(std::span<const uint8_t> bytes);

// "'sha256-<standard base64 of the SHA-256 digest>'"
std::string csp_hash_source(std::span<const uint8_t> bytes);

// The contents of the document's inline script elements (those without "src"), in order.
std::vector<std::string> inline_scripts(std::string_view html);

struct PhfDisplacement {
  uint32_t d1 = 0;
  uint32_t d2 = 0;
};

struct PerfectHashLayout {
  uint64_t hash_key = 0;
  std::vector<PhfDisplacement> displacements;  // ceil(n / 5) buckets
  std::vector<uint32_t> slots;                 // slots[s] = index of the key stored in slot s
};

// Finds a hash key and displacements that give every key a slot of its own.
// Throws std::runtime_error for duplicate keys.
PerfectHashLayout build_perfect_hash(const std::vector<std::string>& keys);

struct AssetTableData {
  std::vector<std::string> keys;  // in slot order
  std::vector<std::vector<uint8_t>> streams;  // in slot order
  uint64_t asset_hash_key = 0;
  std::vector<PhfDisplacement> asset_displacements;
  std::vector<std::string> script_hashes;  // sorted by source, duplicates kept
  std::vector<std::string> html_keys;      // in slot order
  std::vector<std::vector<std::string>> html_hashes;  // per html key, document order
  uint64_t html_hash_key = 0;
  std::vector<PhfDisplacement> html_displacements;
};

// Compresses (on every core), hashes and lays out the files.
AssetTableData build_asset_table(std::vector<AssetFile> files);

// Writes `<out>/asset_table.cpp`, `<out>/asset_blob.S` and `<out>/asset_blob.bin`;
// the source defines `const EmbeddedAssetTable& workers::config::<function>()`.
// Files whose content would not change are left alone, so nothing rebuilds needlessly.
void write_asset_table(const AssetTableData& data, const std::filesystem::path& out_dir, std::string_view function);

}  // namespace workers::tools
