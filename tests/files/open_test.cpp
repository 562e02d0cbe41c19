// Which files are opened and which only revealed, and what each command answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "../app/app_fixture.h"
#include "files/open.h"
#include "shell/sim/opener.h"

namespace workers::files {
namespace {

namespace fs = std::filesystem;

TEST(BlockedExtension, LooksAtTheLastNamesExtensionInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"setup.EXE", true},       {"Setup.Exe", true},         {"/tmp/setup.exe", true},
      {"archive.tar.gz", false}, {"report.pdf", false},       {"Tools.app", true},
      {"Tools.app/", true},      {"x.appref-ms", true},       {"a.lnk", true},
      {"a.url", true},           {"a.desktop", true},         {"run.sh", true},
      {".bash", false},          {"a.sh.", false},            {"..", false},
      {"dir.sh/file", false},    {"noextension", false},      {"a.\xFF", false},
      {"a.exe ", false},         {"a.\xC3\x89XE", false},     {"page.HTML", true},
      // XML is revealed or opened by the program that would open it, not by its name
      {"report.xml", false},     {"feed.RSS", false},         {"track.gpx", false},
  };
  for (const auto& [path, blocked] : cases) EXPECT_EQ(is_blocked_extension(path), blocked) << path;
}

class OpenPathTest : public app::testing::AppTest {
 protected:
  void SetUp() override {
    start();
    std::string pattern = (fs::temp_directory_path() / "workers-open-XXXXXX").string();
    dir = mkdtemp(pattern.data());
  }
  void TearDown() override {
    fs::remove_all(dir);
    AppTest::TearDown();
  }
  fs::path file(const std::string& name, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(dir / name) << "content";
    fs::permissions(dir / name, perms);
    return dir / name;
  }
  // The command's answer and what the desktop was asked to do.
  std::pair<shell::sim::SimAnswer, std::vector<std::string>> run(const std::string& command, const std::string& path) {
    sim.clear_call_log();
    auto answer = call(command, shell::Json{{"path", path}});
    std::vector<std::string> asked;
    for (const auto& entry : sim.call_log())
      if (entry.starts_with("open_path ") || entry.starts_with("reveal_path ")) asked.push_back(entry);
    return {answer, asked};
  }
  fs::path dir;
};

TEST_F(OpenPathTest, OpensHarmlessFilesAndRevealsAnythingThatCouldRunCode) {
  auto opened = [](const fs::path& p) { return std::vector<std::string>{"open_path " + p.string()}; };
  auto revealed = [](const fs::path& p) { return std::vector<std::string>{"reveal_path " + p.string()}; };

  for (const auto& name : {"report.pdf", "archive.tar.gz", ".bash", "name.", "track.gpx", "report.xml"}) {
    auto [answer, asked] = run("open_path", file(name).string());
    EXPECT_TRUE(answer.ok && answer.value.is_null()) << name << answer.value;
    EXPECT_EQ(asked, opened(dir / name));
  }
  for (const auto& name : {"setup.EXE", "Setup.Exe", "link.lnk", "site.url"})
    EXPECT_EQ(run("open_path", file(name).string()).second, revealed(dir / name)) << name;

  fs::create_directory(dir / "Folder");
  EXPECT_EQ(run("open_path", (dir / "Folder").string()).second, opened(dir / "Folder"));
  fs::create_directory(dir / "Tools.app");
  EXPECT_EQ(run("open_path", (dir / "Tools.app").string()).second, revealed(dir / "Tools.app"));

  // A harmless name in front of a blocked file: the link's target decides.
  fs::create_symlink(file("run.bat"), dir / "notes.txt");
  EXPECT_EQ(run("open_path", (dir / "notes.txt").string()).second, revealed(dir / "notes.txt"));

  // Here a file's own mode and content say what it is, whatever it is called.
  auto program = file("tool", fs::perms::owner_all);
  EXPECT_EQ(run("open_path", program.string()).second, revealed(program));
  auto launcher = file("readme.txt");
  shell::sim::opener(sim).set_executable(launcher);
  EXPECT_EQ(run("open_path", launcher.string()).second, revealed(launcher));
}

TEST_F(OpenPathTest, AMissingPathIsNamedAsSentAndNothingStarts) {
  for (const auto& command : {"open_path", "reveal_path_in_finder"}) {
    std::string missing = (dir / "nothing" / ".." / "gone.pdf").string();
    auto [answer, asked] = run(command, missing);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, std::string(command) + ": path does not exist: " + missing);
    EXPECT_TRUE(asked.empty());
  }
  // The system would see only the part before a NUL: that names nothing the page sent.
  std::string with_nul = file("a.pdf").string() + std::string(1, '\0') + "x";
  auto [refused, none] = run("open_path", with_nul);
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.value.get<std::string>().starts_with("open_path: path does not exist: ")) << refused.value;
  EXPECT_TRUE(none.empty());
  // A blocked file that is missing fails as what it would have been: a reveal.
  EXPECT_EQ(run("open_path", "gone.exe").first.value, "open_path: path does not exist: gone.exe");
}

TEST_F(OpenPathTest, AnOpenerThatCannotStartAnswersItsText) {
  auto pdf = file("report.pdf");
  sim.fail_call("open_path", "no program for this type");
  EXPECT_EQ(run("open_path", pdf.string()).first.value, "explorer spawn failed: no program for this type");
  sim.fail_call("reveal_path", "no session bus");
  EXPECT_EQ(run("reveal_path_in_finder", pdf.string()).first.value,
            "explorer /select spawn failed: no session bus");
  EXPECT_EQ(run("open_path", file("a.exe").string()).first.value, "explorer /select spawn failed: no session bus");
}

}  // namespace
}  // namespace workers::files
