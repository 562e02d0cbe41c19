// The embedded web interface: every file of the built front end as one Brotli
// stream, found through a perfect-hash map, with the content-security hashes of
// its scripts. The generator (tools/) writes the data; this is how it is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "config/siphash.h"

namespace workers::shell {
class Shell;
}

namespace workers::config {

struct Displacement {
  uint32_t d1 = 0;
  uint32_t d2 = 0;
};

// A map generated at build time whose lookup costs one hash and one key comparison.
template <class Value>
struct PerfectHashMap {
  struct Entry {
    std::string_view key;
    Value value;
  };
  uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
  std::span<const Entry> entries;  // each in the slot its key hashes to

  const Entry* find(std::string_view key) const {
    if (displacements.empty() || entries.empty()) return nullptr;
    const PhfHashParts parts = phf_split(phf_hash(key, hash_key));
    const Displacement& d = displacements[parts.g % displacements.size()];
    const Entry& slot = entries[phf_slot(parts, d.d1, d.d2, uint32_t(entries.size()))];
    return slot.key == key ? &slot : nullptr;
  }
  const Value* get(std::string_view key) const {
    const Entry* e = find(key);
    return e ? &e->value : nullptr;
  }
};

enum class CspHashKind : uint8_t { Script, Style };

struct CspHashEntry {
  CspHashKind kind = CspHashKind::Script;
  std::string_view source;  // "'sha256-<base64>'"
};

// Where one stored Brotli stream lies in the table's blob.
struct StoredRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct EmbeddedAssetTable {
  PerfectHashMap<StoredRange> assets;
  std::span<const CspHashEntry> script_hashes;  // sorted by source, duplicates kept
  PerfectHashMap<std::span<const CspHashEntry>> html_hashes;
  std::span<const uint8_t> blob;  // the compressed streams, back to back

  std::span<const uint8_t> stored(const StoredRange& range) const {
    if (range.offset > blob.size() || range.length > blob.size() - range.offset) return {};
    return blob.subspan(range.offset, range.length);
  }
};

// The table generated from the program's own dist/ at build time.
const EmbeddedAssetTable& embedded_asset_table();

// How the window shell reads the embedded interface.
class asset_source {
 public:
  virtual ~asset_source() = default;
  // Called once when the shell starts.
  virtual void setup(shell::Shell& app) = 0;
  // The decoded file, in a buffer of the caller's; none when absent or undecodable.
  virtual std::optional<std::vector<uint8_t>> get(std::string_view key) const = 0;
  // Every entry in slot order, with its stored, still compressed bytes.
  virtual std::vector<std::pair<std::string_view, std::span<const uint8_t>>> iterate() const = 0;
  // All script hashes, then the document's own inline-script hashes.
  virtual std::vector<CspHashEntry> csp_hashes(std::string_view html_key) const = 0;
};

// The asset_source over one table. It copies the descriptor only: the data stays
// in the program's read-only memory and nothing is decoded until asked for.
class EmbeddedAssets final : public asset_source {
 public:
  explicit EmbeddedAssets(const EmbeddedAssetTable& table) : table_(table) {}
  void setup(shell::Shell&) override {}
  std::optional<std::vector<uint8_t>> get(std::string_view key) const override;
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> iterate() const override;
  std::vector<CspHashEntry> csp_hashes(std::string_view html_key) const override;
  const EmbeddedAssetTable& table() const { return table_; }

 private:
  EmbeddedAssetTable table_;
};

// Decodes one complete Brotli stream through 4 KiB input and output windows. On
// failure answers none and puts the decoder's reason in `error` when given.
std::optional<std::vector<uint8_t>> decode_brotli(std::span<const uint8_t> stream, std::string* error = nullptr);

}  // namespace workers::config
