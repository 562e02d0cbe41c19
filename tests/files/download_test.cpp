// Download names made safe, free names taken without overwriting, and the command's answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "../app/app_fixture.h"
#include "files/download.h"

namespace workers::files {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "workers-files-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, ignored);
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DownloadName, CleansTheSuggestedName) {
  struct Case {
    std::optional<std::string> header;
    std::string name;
  };
  const Case cases[] = {
      {std::nullopt, "download"},
      {"", "download"},
      {"caf\xC3\xA9.txt", "download"},  // a raw byte above 0x7E: the header is not used
      {"a\tb.txt", "ab.txt"},            // a tab is allowed in, then filtered out
      {"my%20file.txt", "my file.txt"},
      {"a%2Fb.txt", "b.txt"},
      {"%2e%2e%2f%2e%2e%2fevil.sh", "evil.sh"},
      {"../../evil.sh", "evil.sh"},
      {"..\\..\\secret", "secret"},
      {"%zz.txt", "%zz.txt"},
      {"a.txt%", "a.txt%"},
      {"a.txt%4", "a.txt%4"},
      {"%+41.txt", "1.txt"},  // %+4 is the byte 4, removed as a control character
      {"%C3%A9.txt", "\xC3\xA9.txt"},
      {"%FF.txt", "\xEF\xBF\xBD.txt"},
      {"a+b.txt", "a+b.txt"},
      {"a:b*c?.txt", "abc.txt"},
      {"x%00y.txt", "xy.txt"},
      {"%22*%3A%3C%3E?%7C. .", "download"},
      {"notes. . .", "notes"},
      {"%E2%80%83 report.pdf %C2%A0", "report.pdf"},  // Unicode white space trimmed
      {"a%0A.txt", "a.txt"},
      {"..", "download"},
      {"NUL", "_NUL"},
      {"nul.txt", "_nul.txt"},
      {"Com1.log", "_Com1.log"},
      {"lpt9", "_lpt9"},
      {"COM10.txt", "COM10.txt"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"con.tar.gz", "con.tar.gz"},
      {"COM0", "COM0"},
      {".con", ".con"},  // only a leading dot: the stem is the whole name
      // A leading dot is kept where it was sent, never gained by dropping what stood before it.
      {".bashrc", ".bashrc"},
      {"%2Eenv", ".env"},
      {"dir%2F.env", ".env"},
      {"%3F.bashrc", "_.bashrc"},
      {":.ssh", "_.ssh"},
      {"*.desktop", "_.desktop"},
      {"%01.profile", "_.profile"},
      {"%20.x", "_.x"},
      {"%C2%A0.x", "_.x"},      // a no-break space
      {"%E3%80%80.x", "_.x"},   // an ideographic space
      {"? .?con", "_.con"},     // dropped, trimmed, dropped again; no longer a reserved name
      {"?. .", "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_file_name(c.header), c.name) << (c.header ? *c.header : "(none)");
}

TEST(DownloadName, FilterKeepsEverythingElseInOrder) {
  EXPECT_EQ(filter_file_name_chars("a\"b*c/d:e<f>g?h\\i|j\x7Fk\xC2\x85l\xC3\xA9"), "abcdefghijkl\xC3\xA9");
}

TEST(FreeName, TakesTheNextFreeNumberAndNeverAnExistingOrLinkedName) {
  TempDir dir;
  auto write = [&](const std::string& name, const std::string& bytes = "x") {
    auto written = write_free_file(dir.path, name, bytes);
    EXPECT_TRUE(written.ok()) << written.error();
    return written.ok() ? written->filename().string() : std::string();
  };
  EXPECT_EQ(write("photo.jpg", "one"), "photo.jpg");
  EXPECT_EQ(write("photo.jpg", "two"), "photo (1).jpg");
  EXPECT_EQ(write("photo.jpg"), "photo (2).jpg");
  EXPECT_EQ(read(dir.path / "photo.jpg"), "one") << "an existing file is never written over";
  EXPECT_EQ(write("README"), "README");
  EXPECT_EQ(write("README"), "README (1)");
  EXPECT_EQ(write(".env"), ".env");
  EXPECT_EQ(write(".env"), ".env (1)");
  EXPECT_EQ(write("archive.tar.gz"), "archive.tar.gz");
  EXPECT_EQ(write("archive.tar.gz"), "archive.tar (1).gz");

  // A dangling link is taken: writing through it would create its target, wherever that is.
  fs::path target = dir.path / "elsewhere.txt";
  fs::create_symlink(target, dir.path / "notes.txt");
  EXPECT_EQ(write("notes.txt", "bytes"), "notes (1).txt");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(read(dir.path / "notes (1).txt"), "bytes");
}

TEST(FreeName, ALongNameLosesTheEndOfItsStemAndKeepsItsExtension) {
  TempDir dir;
  std::string stem(300, 'a');
  stem.replace(250, 2, "\xC3\xA9");  // a character across the cut is not split
  auto first = write_free_file(dir.path, stem + ".pdf", "x");
  ASSERT_TRUE(first.ok()) << first.error();
  std::string name = first->filename().string();
  EXPECT_LE(name.size(), 255u);
  EXPECT_EQ(name.substr(name.size() - 4), ".pdf");
  auto second = write_free_file(dir.path, stem + ".pdf", "x");
  ASSERT_TRUE(second.ok()) << second.error();
  std::string again = second->filename().string();
  EXPECT_LE(again.size(), 255u);
  EXPECT_EQ(again.substr(again.size() - 8), " (1).pdf");
}

// An extension that leaves little room: the stem keeps its first character (no name becomes a
// hidden file or loses its stem), the counter goes before the extension, and the extension
// is cut only when it cannot fit beside that character and the counter.
TEST(FreeName, AVeryLongExtensionNeverTakesTheWholeStem) {
  struct Case {
    std::string stem;   // no dot in it
    std::string first;  // its first character
    std::size_t extension_size;
  };
  const Case cases[] = {
      {"\xC3\xA9" "a", "\xC3\xA9", 250},
      {"\xC3\xA9" "a", "\xC3\xA9", 253},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD", 251},
      {"\xF0\x9F\x93\x84" "b", "\xF0\x9F\x93\x84", 252},
      {"ab", "a", 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem + " with an extension of " + std::to_string(c.extension_size));
    TempDir dir;
    const std::string extension(c.extension_size, 'x');
    for (const std::string counter : {"", " (1)", " (2)"}) {
      auto written = write_free_file(dir.path, c.stem + "." + extension, "x");
      ASSERT_TRUE(written.ok()) << written.error();
      const std::string name = written->filename().string();
      EXPECT_LE(name.size(), 255u);
      const auto dot = name.find('.');
      ASSERT_NE(dot, std::string::npos) << name;
      ASSERT_GE(dot, c.first.size() + counter.size()) << name;
      const std::string stem = name.substr(0, dot - counter.size());
      EXPECT_TRUE(stem.starts_with(c.first) && c.stem.starts_with(stem)) << name;
      EXPECT_EQ(name.substr(stem.size(), counter.size()), counter) << name;
      const std::string kept = name.substr(dot + 1);
      EXPECT_TRUE(!kept.empty() && extension.starts_with(kept)) << name;
      if (c.first.size() + counter.size() + 1 + extension.size() <= 255) EXPECT_EQ(kept, extension) << name;
    }
  }
  TempDir dir;
  auto hidden = write_free_file(dir.path, "." + std::string(300, 'x'), "x");
  ASSERT_TRUE(hidden.ok()) << hidden.error();
  EXPECT_EQ(hidden->filename().string(), "." + std::string(254, 'x')) << "a name given with a leading dot keeps it";
}

TEST(FreeName, AFolderThatRefusesTheWriteAnswersTheSystemError) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  TempDir dir;
  fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
  auto written = write_free_file(dir.path, "a.txt", "x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Permission denied (os error 13)");
}

class SaveDownloadTest : public app::testing::AppTest {
 protected:
  void SetUp() override {
    start();
    shell::sim::folders(sim).set_download_dir(downloads.path);
  }
  shell::sim::SimAnswer save(shell::InvokeBody body, shell::Headers headers = {}) {
    return sim.invoke_and_wait("main", "save_download", std::move(body), std::move(headers));
  }
  TempDir downloads;
};

TEST_F(SaveDownloadTest, WritesTheBytesInsideTheDownloadsFolderAndAnswersThePath) {
  auto first = save(shell::RawBody{'h', 'i'}, {{"x-file-name", "..%2F..%2Fevil.sh"}});
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value, (downloads.path / "evil.sh").string());
  EXPECT_EQ(read(downloads.path / "evil.sh"), "hi");
  auto second = save(shell::RawBody{}, {{"x-file-name", "../../evil.sh"}});
  EXPECT_EQ(second.value, (downloads.path / "evil (1).sh").string());
  auto unnamed = save(shell::RawBody{'x'});
  EXPECT_EQ(unnamed.value, (downloads.path / "download").string());
}

TEST_F(SaveDownloadTest, AnswersItsErrors) {
  auto json = save(shell::Json{{"x-file-name", "a.txt"}});
  EXPECT_FALSE(json.ok);
  EXPECT_EQ(json.value, "save_download: expected the file's raw bytes");

  // The folder is made when missing; a file in its place is an error of the write.
  shell::sim::folders(sim).set_download_dir(downloads.path / "new" / "Downloads");
  EXPECT_EQ(save(shell::RawBody{'x'}).value, (downloads.path / "new" / "Downloads" / "download").string());
  std::ofstream(downloads.path / "file") << "x";
  shell::sim::folders(sim).set_download_dir(downloads.path / "file");
  auto blocked = save(shell::RawBody{'x'}, {{"x-file-name", "a.txt"}});
  EXPECT_EQ(blocked.value, "save_download: Not a directory (os error 20)");

  shell::sim::folders(sim).set_download_dir({});
  sim.fail_call("download_dir", "no XDG download directory");
  auto no_folder = save(shell::RawBody{'x'});
  EXPECT_FALSE(no_folder.ok);
  EXPECT_EQ(no_folder.value, "save_download: no Downloads folder: no XDG download directory");
}

}  // namespace
}  // namespace workers::files
