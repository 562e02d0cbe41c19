/*
 * Exercises the build-time tool that turns a folder of web assets into an embedded table.
 * read_assets lists files under rooted keys. build_asset_table compresses each file with brotli
 * and collects CSP hash sources for script files and for the inline scripts of HTML documents.
 * write_asset_table emits a C++ source plus a binary blob. The program side's decode_brotli and
 * fixture_asset_table are checked against the tool's output, so both ends must agree on the
 * format.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "asset_table_gen.h"
#include "config/asset_table.h"
#include "test_table.h"

namespace workers::config {
namespace {

using testing::file;

// Copies the characters of a string as raw bytes for the hashing and compression calls.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Keys start with a slash and use forward slashes, including nested folders and names with '@'. A
// missing folder throws rather than giving an empty list.
TEST(Generator, KeysAreRootedRelativePathsInOrder) {
  const auto files = tools::read_assets(FIXTURE_DIST);
  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  for (const char* expected : {"/index.html", "/assets/index-AbCd1234.js", "/assets/names/mark@2x.png",
                               "/assets/images/picture/examples/README.md"}) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), expected), keys.end()) << expected;
  }
  EXPECT_THROW(tools::read_assets(std::string(FIXTURE_DIST) + "/no-such-folder"), std::runtime_error);
}

TEST(Generator, HashSourceIsSha256InStandardBase64) {
  EXPECT_EQ(tools::csp_hash_source(bytes("")), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  const std::string abc = tools::csp_hash_source(bytes("abc"));
  EXPECT_EQ(abc, "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // The length follows from the format: eight characters for the opening quote and prefix, 44
  // base64 characters for a 32-byte digest, and the closing quote make 53.
  EXPECT_EQ(abc.size(), 53u);
}

TEST(Generator, StreamsAreWholeBrotliStreamsWithA22BitWindow) {
  std::mt19937 rng(7);
  std::vector<uint8_t> noise(100000);
  for (auto& b : noise) b = uint8_t(rng());
  std::vector<uint8_t> repetitive(3'000'000, 'a');  // decodes to far more than it is stored in
  for (const auto* input : {&noise, &repetitive}) {
    const auto stream = tools::brotli_compress(*input);
    // The stream header's first bits: 1, then 22 - 17 = 5 (RFC 7932, 9.1).
    EXPECT_EQ(stream[0] & 0x0f, 0x0b);
    std::string error;
    auto decoded = decode_brotli(stream, &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(*decoded, *input);
  }
  // Stored compressed even where the stream is larger than the file.
  EXPECT_GT(tools::brotli_compress(noise).size(), noise.size());
  // An empty input still yields a non-empty stream that decodes to zero bytes. This differs from
  // the empty stream, which is refused below.
  EXPECT_EQ(decode_brotli(tools::brotli_compress({})), std::vector<uint8_t>{});
}

TEST(Generator, DecodingRefusesDamagedStreams) {
  const auto text = bytes(std::string(20000, 'x') + "tail");
  const auto stream = tools::brotli_compress(text);
  std::string error;
  // A stream missing its last byte gets its own message. A trailing extra byte, unrelated text and
  // an empty span are refused too, and the unrelated text leaves a non-empty message.
  EXPECT_FALSE(decode_brotli(std::span(stream).first(stream.size() - 1), &error));
  EXPECT_EQ(error, "truncated stream");
  auto trailing = stream;
  trailing.push_back(0);
  EXPECT_FALSE(decode_brotli(trailing, &error));
  EXPECT_FALSE(decode_brotli(bytes("definitely not brotli"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(decode_brotli({}));
}

TEST(Generator, FindsOnlyInlineScriptBlocks) {
  struct Case {
    const char* html;
    std::vector<std::string> scripts;
  };
  // Tag names match in any case but must be exactly script. A src attribute excludes the block
  // while data-src does not. Markup inside an HTML comment is skipped, an empty block still yields
  // an entry, and an unclosed block yields nothing.
  const Case cases[] = {
      {"<script>a()</script>", {"a()"}},
      {"<SCRIPT type=\"module\">b()</Script >", {"b()"}},
      {"<script src=\"/x.js\"></script><script>c()</script>", {"c()"}},
      {"<script data-src='x' >d()</script>", {"d()"}},
      {"<script type=\"text/javascript\" src=x.js>ignored</script>", {}},
      {"<!-- <script>e()</script> --><script></script>", {""}},
      {"<scripts>f()</scripts><noscript>g</noscript>", {}},
      {"<style>h{}</style>", {}},
      {"<script>unterminated", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::inline_scripts(c.html), c.scripts) << c.html;
}

TEST(Generator, ScriptHashesAreSortedAndKeepDuplicates) {
  const auto files = tools::read_assets(FIXTURE_DIST);
  const auto data = tools::build_asset_table(files);
  std::vector<std::string> expected;
  for (const auto& f : files) {
    if (f.key.ends_with(".js")) expected.push_back(tools::csp_hash_source(f.bytes));
  }
  std::sort(expected.begin(), expected.end());
  // Hashes come from every .js file, are sorted as strings and are not deduplicated.
  EXPECT_EQ(data.script_hashes, expected);
  EXPECT_TRUE(std::is_sorted(data.script_hashes.begin(), data.script_hashes.end()));
  // dup-one.js and dup-two.js are the same bytes under two names: both entries stay.
  const std::string twin = tools::csp_hash_source(bytes("export const same = \"twin\";\n"));
  EXPECT_EQ(std::count(data.script_hashes.begin(), data.script_hashes.end(), twin), 2);

  // The table the build generated from the same folder says the same.
  const EmbeddedAssetTable& built = fixture_asset_table();
  ASSERT_EQ(built.script_hashes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Each generated entry is marked as a script hash and matches the tool's sorted list position
    // for position.
    EXPECT_EQ(built.script_hashes[i].kind, CspHashKind::Script);
    EXPECT_EQ(built.script_hashes[i].source, expected[i]);
  }
}

TEST(Generator, EveryHtmlDocumentHasItsInlineScriptHashes) {
  const EmbeddedAssetTable& table = fixture_asset_table();
  const auto* index = table.html_hashes.get("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_TRUE(index->empty());  // an inline style is not hashed
  const auto* confirmation = table.html_hashes.get("/assets/templates/confirmation.html");
  ASSERT_NE(confirmation, nullptr);
  EXPECT_TRUE(confirmation->empty());
  const auto* inline_doc = table.html_hashes.get("/assets/inline-script.html");
  ASSERT_NE(inline_doc, nullptr);
  // There is one hash per inline block, listed in document order.
  ASSERT_EQ(inline_doc->size(), 2u);
  EXPECT_EQ((*inline_doc)[0].source, tools::csp_hash_source(bytes("window.one = 1;")));
  EXPECT_EQ((*inline_doc)[1].source, tools::csp_hash_source(bytes("window.two = 2;")));
}

TEST(Generator, WritesTheSameSourcesFromTheSameInput) {
  // The process id in the folder names keeps parallel test runs from writing into the same
  // folders.
  const auto dir_a = std::filesystem::path(::testing::TempDir()) / ("gen-a-" + std::to_string(::getpid()));
  const auto dir_b = std::filesystem::path(::testing::TempDir()) / ("gen-b-" + std::to_string(::getpid()));
  const std::vector<tools::AssetFile> files = {file("/index.html", "<!doctype html>"), file("/a b/\"q\".js", "x")};
  tools::write_asset_table(tools::build_asset_table(files), dir_a, "table_a");
  // Both writes use the same table name and differ only in folder, so the two outputs can be
  // compared byte for byte.
  tools::write_asset_table(tools::build_asset_table(files), dir_b, "table_a");
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string source = read(dir_a / "asset_table.cpp");
  EXPECT_EQ(source, read(dir_b / "asset_table.cpp"));
  EXPECT_NE(source.find(R"("/a b/\"q\".js")"), std::string::npos);  // names are escaped, not pasted
  EXPECT_EQ(read(dir_a / "asset_blob.bin"), read(dir_b / "asset_blob.bin"));
  EXPECT_THROW(tools::write_asset_table(tools::build_asset_table(files), dir_a, "bad name"), std::runtime_error);
  std::filesystem::remove_all(dir_a);
  std::filesystem::remove_all(dir_b);
}

}  // namespace
}  // namespace workers::config
