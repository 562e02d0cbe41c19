// An EmbeddedAssetTable made at run time with the generator's own code, for tests
// that need a table the build does not make (no entry document, a damaged stream).
#pragma once

#include <string>
#include <vector>

#include "asset_table_gen.h"
#include "config/asset_table.h"

namespace workers::config::testing {

class TestTable {
 public:
  explicit TestTable(std::vector<tools::AssetFile> files) : data_(tools::build_asset_table(std::move(files))) {
    for (std::size_t i = 0; i < data_.keys.size(); ++i) {
      entries_.push_back({data_.keys[i], StoredRange{blob_.size(), data_.streams[i].size()}});
      blob_.insert(blob_.end(), data_.streams[i].begin(), data_.streams[i].end());
    }
    for (const auto& d : data_.asset_displacements) displacements_.push_back({d.d1, d.d2});
    for (const auto& h : data_.script_hashes) scripts_.push_back({CspHashKind::Script, h});
    for (std::size_t i = 0; i < data_.html_keys.size(); ++i) {
      auto& list = html_lists_.emplace_back();
      for (const auto& h : data_.html_hashes[i]) list.push_back({CspHashKind::Script, h});
    }
    for (std::size_t i = 0; i < data_.html_keys.size(); ++i) html_entries_.push_back({data_.html_keys[i], html_lists_[i]});
    for (const auto& d : data_.html_displacements) html_displacements_.push_back({d.d1, d.d2});
  }
  TestTable(const TestTable&) = delete;
  TestTable& operator=(const TestTable&) = delete;

  // Overwrites the stored stream of `key` with bytes that are no Brotli stream.
  void damage(std::string_view key) {
    for (const auto& e : entries_) {
      if (e.key != key) continue;
      for (uint64_t i = 0; i < e.value.length; ++i) blob_[e.value.offset + i] = uint8_t(0xff - i);
    }
  }

  EmbeddedAssetTable table() const {
    return EmbeddedAssetTable{{data_.asset_hash_key, displacements_, entries_},
                              scripts_,
                              {data_.html_hash_key, html_displacements_, html_entries_},
                              blob_};
  }
  const tools::AssetTableData& data() const { return data_; }

 private:
  tools::AssetTableData data_;
  std::vector<uint8_t> blob_;
  std::vector<PerfectHashMap<StoredRange>::Entry> entries_;
  std::vector<Displacement> displacements_;
  std::vector<CspHashEntry> scripts_;
  std::vector<std::vector<CspHashEntry>> html_lists_;
  std::vector<PerfectHashMap<std::span<const CspHashEntry>>::Entry> html_entries_;
  std::vector<Displacement> html_displacements_;
};

inline tools::AssetFile file(std::string key, std::string_view text) {
  return {std::move(key), std::vector<uint8_t>(text.begin(), text.end())};
}

inline std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace workers::config::testing

namespace workers::config {
// The fixture table built from tests/config/fixture_dist by the generator.
const EmbeddedAssetTable& fixture_asset_table();
}
