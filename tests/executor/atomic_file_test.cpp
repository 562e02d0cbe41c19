/*
 * Tests write_file_atomic through both temporary kinds: a rewrite keeps the file's mode while a
 * new file starts at 0600; a writer killed at a random moment leaves old or new text and nothing
 * else once the next write runs; and only stale temporaries of the target's own naming pattern are
 * swept.
 */
#include "os/atomic_file.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"

namespace workers::os {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sorted, since directory_iterator gives no order, so a whole listing compares as one vector and
// any leftover temporary shows up.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Both ways of writing: through an unnamed file, and the named fallback.
class AtomicWrite : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter picks the unnamed temporary (true) or the named fallback (false); every other
  // option stays at its default.
  AtomicWriteOptions options() const {
    AtomicWriteOptions o;
    o.unnamed_temp = GetParam();
    return o;
  }
  TempDir dir;
};

TEST_P(AtomicWrite, ReplacesTheFileKeepingItsModeAndCreatesNewOnesOwnerOnly) {
  const fs::path target = dir.path() / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, "one", options()).ok());
  EXPECT_EQ(read_file(target), "one");
  EXPECT_EQ(file_mode(target), 0600u);
  fs::permissions(target, fs::perms(0640));
  ASSERT_TRUE(write_file_atomic(target, "two", options()).ok());
  EXPECT_EQ(read_file(target), "two");
  EXPECT_EQ(file_mode(target), 0640u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST_P(AtomicWrite, WritersKilledPartWayLeaveNoCopiesBehind) {
  const fs::path target = dir.path() / ".env";
  const std::string old_text = "SECRET=old\n";
  write_file(target, old_text);
  // 4 MiB (4 << 20 bytes) makes each write long enough that a kill within 0 to 20 ms often lands
  // part way.
  const std::string big(4 << 20, 'x');
  // A fixed seed keeps the kill times the same from run to run.
  std::mt19937 random(12345);
  for (int round = 0; round < 60; ++round) {
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // The child never leaves this loop; only SIGKILL ends it, so it never runs on into the test.
      for (;;) (void)write_file_atomic(target, big, options());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    std::string text = read_file(target);
    ASSERT_TRUE(text == old_text || text == big) << "a torn file of " << text.size() << " bytes";
  }
  // Whatever a killed writer left, the next write clears it.
  ASSERT_TRUE(write_file_atomic(target, "SECRET=new\n", options()).ok());
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{".env"});
  EXPECT_EQ(read_file(target), "SECRET=new\n");
}

INSTANTIATE_TEST_SUITE_P(Temp, AtomicWrite, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

// The temporaries are named ".<target>.tmp-XXXXXX", as writers have always named them,
// so copies left by earlier runs go too.
TEST(AtomicWriteLeftovers, OnlyOurOwnStaleTemporariesOfThatFileGo) {
  TempDir dir;
  const fs::path target = dir.path() / ".env";
  // Per the expected listing, only names with exactly six letters or digits after "..env.tmp-" go:
  // a1B2c3 and ZZZZZZ. The five- and eight-character ones, the punctuated one, another file's
  // temporary, notes.txt and the directory all stay.
  for (const char* name : {"..env.tmp-a1B2c3", "..env.tmp-ZZZZZZ", "..env.tmp-short", "..env.tmp-toolong1",
                           "..env.tmp-a-b_c.", ".other.tmp-a1B2c3", "notes.txt"})
    write_file(dir.path() / name, "copy");
  fs::create_directory(dir.path() / "..env.tmp-DIR123");
  for (bool unnamed : {true, false}) {
    AtomicWriteOptions options;
    options.unnamed_temp = unnamed;
    ASSERT_TRUE(write_file_atomic(target, "A=1\n", options).ok());
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"..env.tmp-DIR123", "..env.tmp-a-b_c.",
                                                            "..env.tmp-short", "..env.tmp-toolong1", ".env",
                                                            ".other.tmp-a1B2c3", "notes.txt"}));
    // A fresh stale copy, so the pass with the other temporary kind must sweep it too.
    write_file(dir.path() / "..env.tmp-a1B2c3", "copy");
  }
}

}  // namespace
}  // namespace workers::os
