/*
 * Checks the perfect hash that the generator lays out for asset keys against the lookup the
 * program uses to read it. Map turns a tools layout into the displacement and entry arrays a
 * PerfectHashMap is built from. Each key is stored with its original index, so a lookup can be
 * checked to return that key's position.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "asset_table_gen.h"
#include "config/asset_table.h"
#include "test_table.h"

namespace workers::config {
namespace {

// A map over `keys` laid out by the generator and read by the program's lookup.
struct Map {
  // layout.slots names the input key held in each slot, so entries come out in slot order, each
  // paired with its key's position in keys.
  explicit Map(const std::vector<std::string>& keys) : layout(tools::build_perfect_hash(keys)) {
    for (const auto& d : layout.displacements) displacements.push_back({d.d1, d.d2});
    for (uint32_t index : layout.slots) entries.push_back({keys[index], int(index)});
  }
  PerfectHashMap<int> view() const { return {layout.hash_key, displacements, entries}; }
  tools::PerfectHashLayout layout;
  std::vector<Displacement> displacements;
  std::vector<PerfectHashMap<int>::Entry> entries;
};

// The set drops repeats and sorts, so the loop runs until count distinct keys exist. Each key is
// /assets/ followed by 3 to 52 characters, and a fixed seed keeps runs repeatable.
std::vector<std::string> random_keys(std::size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.@";
  std::set<std::string> keys;
  while (keys.size() < count) {
    std::string key = "/assets/";
    const std::size_t length = 3 + rng() % 50;
    for (std::size_t i = 0; i < length; ++i) key += alphabet[rng() % alphabet.size()];
    keys.insert(key);
  }
  return {keys.begin(), keys.end()};
}

TEST(PerfectHash, FindsEveryKeyAndNoAbsentKey) {
  for (std::size_t count : {1u, 2u, 5u, 6u, 97u, 2207u}) {
    const auto keys = random_keys(count, uint32_t(count));
    const Map map(keys);
    const auto view = map.view();
    // One displacement serves up to five keys: 1 or 5 keys need one, 6 keys need two and 2207 keys
    // need (2207 + 4) / 5 = 442.
    ASSERT_EQ(map.layout.displacements.size(), (count + 4) / 5) << count;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const int* found = view.get(keys[i]);
      ASSERT_NE(found, nullptr) << keys[i];
      EXPECT_EQ(*found, int(i));
    }
    const std::set<std::string> present(keys.begin(), keys.end());
    for (const auto& absent : random_keys(500, uint32_t(count) + 1000)) {
      // Random keys can coincide with present ones, so only keys truly absent are checked.
      if (!present.contains(absent)) {
        EXPECT_EQ(view.get(absent), nullptr) << absent;
      }
    }
    // Keys that differ from a present one only slightly are absent too.
    EXPECT_EQ(view.get(keys[0] + "x"), nullptr);
    EXPECT_EQ(view.get(keys[0].substr(1)), nullptr);
  }
}

TEST(PerfectHash, AnEmptyMapHoldsNothing) {
  const Map map({});
  EXPECT_TRUE(map.layout.displacements.empty());
  EXPECT_EQ(map.view().get("/index.html"), nullptr);
  EXPECT_EQ(map.view().get(""), nullptr);
}

TEST(PerfectHash, RefusesDuplicateKeys) {
  EXPECT_THROW(tools::build_perfect_hash({"/a", "/b", "/a"}), std::runtime_error);
}

TEST(PerfectHash, TheGeneratedFixtureTableFindsEveryFile) {
  const EmbeddedAssetTable& table = fixture_asset_table();
  const auto files = tools::read_assets(FIXTURE_DIST);
  // The number of entries equals the number of files, so the layout leaves no slot empty.
  ASSERT_EQ(table.assets.entries.size(), files.size());
  for (const auto& f : files) {
    const StoredRange* range = table.assets.get(f.key);
    ASSERT_NE(range, nullptr) << f.key;
    EXPECT_EQ(decode_brotli(table.stored(*range)), f.bytes) << f.key;
    EXPECT_EQ(table.assets.get(f.key + "/"), nullptr);
  }
  // Lookups compare exact bytes, so letter case and the leading slash both matter.
  EXPECT_EQ(table.assets.get("/INDEX.HTML"), nullptr);
  EXPECT_EQ(table.assets.get("index.html"), nullptr);
  ASSERT_EQ(table.html_hashes.entries.size(), 3u);
  EXPECT_NE(table.html_hashes.get("/index.html"), nullptr);
  EXPECT_EQ(table.html_hashes.get("/assets/index-AbCd1234.js"), nullptr);
}

}  // namespace
}  // namespace workers::config
