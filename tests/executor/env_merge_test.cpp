/*
 * Tests the .env merging of executor/env_merge.h, from single lines up to whole files. The line
 * functions are checked directly; merge_env_file is then run over a table of program and user
 * files, comparing the user's text afterwards and using its inode to tell whether it was
 * rewritten. Later cases cover modes, symbolic links, error texts, the size limit, non-regular
 * files and a crash just before the rename, injected through the AtomicWriteOptions hook given to
 * the merge.
 */
#include "executor/env_merge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>

#include "test_support.h"

namespace workers::executor {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using testing::inode;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(EnvLines, SplitAtLineFeedsAndCarriageReturns) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_env_lines(""), Lines{});
  // One line feed gives one empty line, while empty input gives none: a final line feed ends the
  // last line without opening another.
  EXPECT_EQ(split_env_lines("\n"), Lines{""});
  EXPECT_EQ(split_env_lines("a\n"), Lines{"a"});
  EXPECT_EQ(split_env_lines("a\r\nb"), (Lines{"a", "b"}));
  EXPECT_EQ(split_env_lines("a\n\n"), (Lines{"a", ""}));
  // A lone carriage return ends a line as well.
  EXPECT_EQ(split_env_lines("a\rb\r\r\n"), (Lines{"a", "b", ""}));
  EXPECT_EQ(split_env_lines("a\r"), Lines{"a"});
}

TEST(EnvLines, ParseTable) {
  struct Row {
    std::string line;
    std::optional<EnvEntry> entry;
  };
  // Read off the rows: blank lines, comments and lines without '=' give nothing; the split is at
  // the first '=', the line is trimmed at both ends and the key on both sides, but the value keeps
  // its leading space, so " K = v = w \t" gives key "K" and value " v = w", and a '#' after the
  // value stays part of it.
  const Row rows[] = {
      {"", std::nullopt},
      {" \t\r", std::nullopt},
      {"# RPZ_PROXY_URL=x", std::nullopt},
      {"   #K=v", std::nullopt},
      {"no equals sign", std::nullopt},
      {"=v", EnvEntry{"", "v"}},
      {"K=", EnvEntry{"K", ""}},
      {" K = v = w \t", EnvEntry{"K", " v = w"}},
      {"K=\"quoted\" # not a comment", EnvEntry{"K", "\"quoted\" # not a comment"}},
      // U+00A0, U+2003, U+3000, U+0085 are white space...
      {"\u00A0\u2003K\u3000=x\u0085", EnvEntry{"K", "x"}},
      // ...a byte-order mark is not.
      {"\xEF\xBB\xBFK=1", EnvEntry{"\xEF\xBB\xBFK", "1"}},
      {"K=caf\xC3\xA9", EnvEntry{"K", "caf\xC3\xA9"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parse_env_line(row.line), row.entry) << "line: " << row.line;
  }
}

TEST(EnvLines, RewriteOnlyManagedKeysWithAProgramValue) {
  // RPZ_DEV_MODE has an empty entry before "false"; RPZ_PROXY_URL has only an empty one.
  const std::vector<EnvEntry> program = {{"RPZ_PROXY_URL", ""}, {"RPZ_DEV_MODE", ""}, {"RPZ_DEV_MODE", "false"}};
  // The first non-empty program value replaces the line, written as KEY=value with the user's
  // spacing dropped.
  EXPECT_EQ(rewrite_env_line(" RPZ_DEV_MODE = true ", MANAGED_ENV_KEYS, program), "RPZ_DEV_MODE=false");
  // A managed key whose program values are all empty keeps the user's line exactly, spaces
  // included.
  EXPECT_EQ(rewrite_env_line(" RPZ_PROXY_URL = http://p ", MANAGED_ENV_KEYS, program), " RPZ_PROXY_URL = http://p ");
  EXPECT_EQ(rewrite_env_line(" OTHER = 1 ", MANAGED_ENV_KEYS, program), " OTHER = 1 ");
  // GMAIL_CLIENT_ID has no program entry here, so the user's value stays.
  EXPECT_EQ(rewrite_env_line("GMAIL_CLIENT_ID=mine", MANAGED_ENV_KEYS, program), "GMAIL_CLIENT_ID=mine");
  EXPECT_EQ(rewrite_env_line("#RPZ_DEV_MODE=true", MANAGED_ENV_KEYS, program), "#RPZ_DEV_MODE=true");
}

class EnvMergeTest : public ::testing::Test {
 protected:
  fs::path bundled() const { return dir.path() / ".env.electron"; }
  fs::path user() const { return dir.path() / ".env"; }
  TempDir dir;
};

// Each case: the program's copy, the user's file (none: missing), what the user's
// file holds afterwards, and whether it had to be written.
TEST_F(EnvMergeTest, MergeTable) {
  struct Row {
    const char* name;
    std::string program;
    std::optional<std::string> user;
    std::string expected;
    bool written;
  };
  // A comment and a blank line beside two entries, so rows can show that only entries reach an
  // existing user file.
  const std::string shipped = "# shipped\n\nRPZ_DEV_MODE=false\nTAVIX_CLIENT_ID=desk\n";
  // Traced through the rows: entries the user lacks are appended after the user's lines in program
  // order; each line ends in one line feed; an empty file with nothing to add becomes a single
  // "\n"; and keys match byte for byte, so a byte-order mark or other case makes a different key.
  const Row rows[] = {
      {"no user file: a byte copy", shipped, std::nullopt, shipped, true},
      {"already in step", shipped, "MINE=1\nRPZ_DEV_MODE=false\n# note\nTAVIX_CLIENT_ID=desk\n",
       "MINE=1\nRPZ_DEV_MODE=false\n# note\nTAVIX_CLIENT_ID=desk\n", false},
      {"CRLF line ends", shipped, "RPZ_DEV_MODE=false\r\nTAVIX_CLIENT_ID=desk\r\n",
       "RPZ_DEV_MODE=false\nTAVIX_CLIENT_ID=desk\n", true},
      {"no final line feed", shipped, "RPZ_DEV_MODE=false\nTAVIX_CLIENT_ID=desk",
       "RPZ_DEV_MODE=false\nTAVIX_CLIENT_ID=desk\n", true},
      {"empty user file", shipped, "", "RPZ_DEV_MODE=false\nTAVIX_CLIENT_ID=desk\n", true},
      {"empty user file, no program entries", "# nothing\n", "", "\n", true},
      {"managed value changed by the user", shipped, "RPZ_DEV_MODE=true\nTAVIX_CLIENT_ID=desk\n",
       "RPZ_DEV_MODE=false\nTAVIX_CLIENT_ID=desk\n", true},
      {"managed key empty in the program", "RPZ_PROXY_URL=\n", "RPZ_PROXY_URL=http://mine\n",
       "RPZ_PROXY_URL=http://mine\n", false},
      {"first non-empty program value", "RPZ_DEV_MODE=\nRPZ_DEV_MODE=yes\nRPZ_DEV_MODE=no\n", "RPZ_DEV_MODE=x\n",
       "RPZ_DEV_MODE=yes\n", true},
      {"managed key on two lines", shipped, "RPZ_DEV_MODE=a\nMINE=1\nRPZ_DEV_MODE=b\nTAVIX_CLIENT_ID=desk\n",
       "RPZ_DEV_MODE=false\nMINE=1\nRPZ_DEV_MODE=false\nTAVIX_CLIENT_ID=desk\n", true},
      {"white space around key and =", shipped, " \tRPZ_DEV_MODE\u00A0 =  true\u3000\nTAVIX_CLIENT_ID=desk\n",
       "RPZ_DEV_MODE=false\nTAVIX_CLIENT_ID=desk\n", true},
      {"commented-out managed key", "RPZ_PROXY_URL=http://p\n", "#RPZ_PROXY_URL=http://old\n",
       "#RPZ_PROXY_URL=http://old\nRPZ_PROXY_URL=http://p\n", true},
      {"unmanaged key keeps the user's value", "PLAIN=1\n", "PLAIN=2\n", "PLAIN=2\n", false},
      {"program comments never copied into an existing file", shipped, "MINE=1\n",
       "MINE=1\nRPZ_DEV_MODE=false\nTAVIX_CLIENT_ID=desk\n", true},
      {"byte-order mark stays part of the key", "RPZ_DEV_MODE=false\n", "\xEF\xBB\xBFRPZ_DEV_MODE=true\n",
       "\xEF\xBB\xBFRPZ_DEV_MODE=true\nRPZ_DEV_MODE=false\n", true},
      {"keys compare case included", "RPZ_DEV_MODE=false\n", "rpz_dev_mode=true\n",
       "rpz_dev_mode=true\nRPZ_DEV_MODE=false\n", true},
      {"empty key", "=x\n", "", "=x\n", true},
      {"empty key already present", "=x\n", "=y\n", "=y\n", false},
      {"repeated program key is added as often", "A=1\nA=2\n", "B=0\n", "B=0\nA=1\nA=2\n", true},
      {"value taken literally", "TAVIX_OAUTH_URL= https://a/?x=1#f\n", "TAVIX_OAUTH_URL=old\n",
       "TAVIX_OAUTH_URL= https://a/?x=1#f\n", true},
      // No carriage return is ever written back, wherever it stood.
      {"lone carriage returns", "RPZ_DEV_MODE=false\n", "MINE=1\rOTHER=2\r\nRPZ_DEV_MODE=false\nLAST=3\r",
       "MINE=1\nOTHER=2\nRPZ_DEV_MODE=false\nLAST=3\n", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts with no user file, so a row without one really tests the missing case.
    fs::remove(user());
    write_file(bundled(), row.program);
    if (row.user) write_file(user(), *row.user);
    const ino_t before = inode(user());

    auto merged = merge_env_file(bundled(), user());
    ASSERT_TRUE(merged.ok()) << merged.error();
    EXPECT_EQ(read_file(user()), row.expected);
    // The atomic write always brings a new file, so an unchanged inode means no write.
    EXPECT_EQ(inode(user()) != before, row.written);
  }
}

TEST_F(EnvMergeTest, ModesOfNewAndExistingFiles) {
  // With the mask cleared, the 0600 below comes from the merge itself and not from the process's
  // umask.
  const mode_t old_mask = ::umask(0);
  write_file(bundled(), "RPZ_DEV_MODE=false\n");
  ASSERT_TRUE(merge_env_file(bundled(), user()).ok());
  EXPECT_EQ(file_mode(user()), 0600u);

  write_file(user(), "RPZ_DEV_MODE=true\n");
  fs::permissions(user(), fs::perms(0640));
  // The rewrite (true becomes false) keeps the existing file's 0640.
  ASSERT_TRUE(merge_env_file(bundled(), user()).ok());
  EXPECT_EQ(read_file(user()), "RPZ_DEV_MODE=false\n");
  EXPECT_EQ(file_mode(user()), 0640u);
  ::umask(old_mask);
}

TEST_F(EnvMergeTest, SymbolicLinkIsFollowedAndKept) {
  write_file(bundled(), "RPZ_DEV_MODE=false\n");
  const fs::path real = dir.path() / "real.env";
  write_file(real, "RPZ_DEV_MODE=true\n");
  // The merge has to write through the link into real.env and leave the link in place, not rename
  // a plain file over it.
  fs::create_symlink(real, user());
  ASSERT_TRUE(merge_env_file(bundled(), user()).ok());
  EXPECT_TRUE(fs::is_symlink(user()));
  EXPECT_EQ(read_file(real), "RPZ_DEV_MODE=false\n");
}

TEST_F(EnvMergeTest, ErrorTexts) {
  auto error_of = [&](const fs::path& user_path) {
    auto merged = merge_env_file(bundled(), user_path);
    return merged.ok() ? std::string("(ok)") : merged.error();
  };
  // No bundled file exists yet; the error names its path and the system's reason.
  EXPECT_EQ(error_of(user()), "the bundled executor config is missing (" + bundled().string() +
                                  "): No such file or directory");
  // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue, so the bundled file is refused
  // with the same wording and a UTF-8 reason.
  write_file(bundled(), "K=\xC3\x28\n");
  EXPECT_EQ(error_of(user()), "the bundled executor config is missing (" + bundled().string() +
                                  "): stream did not contain valid UTF-8");

  write_file(bundled(), "RPZ_DEV_MODE=false\n");
  // Its parent folder does not exist, so the write fails.
  const fs::path nowhere = dir.path() / "missing" / ".env";
  EXPECT_EQ(error_of(nowhere), "could not write " + nowhere.string() + ": No such file or directory");

  // A user file we cannot read as text is left exactly as it is.
  const std::string latin1 = "RPZ_DEV_MODE=true\nNAME=caf\xE9\n";
  write_file(user(), latin1);
  EXPECT_EQ(error_of(user()), "could not read " + user().string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(user()), latin1);
  fs::remove(user());
  fs::create_directory(user());
  EXPECT_EQ(error_of(user()), "could not read " + user().string() + ": Is a directory");
  fs::remove(user());

  // The rename fails when the target has become a folder with something in it.
  write_file(user(), "RPZ_DEV_MODE=true\n");
  os::AtomicWriteOptions hook;
  // Runs after the temporary is written and before the rename; a non-empty folder in the target's
  // place makes the rename fail.
  hook.before_rename = [&] {
    fs::remove(user());
    fs::create_directories(user() / "inside");
  };
  auto merged = merge_env_file(bundled(), user(), hook);
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error(), "could not update " + user().string() + ": Is a directory");
  // The temporary file does not stay behind.
  size_t entries = 0;
  // Everything but the bundled file: only the folder the hook made may remain.
  for (const auto& entry : fs::directory_iterator(dir.path())) entries += entry.path() != bundled();
  EXPECT_EQ(entries, 1u);
}

// Either file past the limit is refused with its name and the limit, and the user's file
// is left as it is.
TEST_F(EnvMergeTest, FilesPastTheSizeLimitAreRefused) {
  EXPECT_EQ(MAX_ENV_FILE_BYTES, 1u << 20);
  const std::string limit_text = " is larger than 1 MiB, the most a backend configuration file may hold";
  // The first line's 18 bytes, MAX_ENV_FILE_BYTES - 19 '#' and a final line feed make exactly the
  // limit: 18 + 1048557 + 1 = 1048576.
  const std::string at_limit = "RPZ_DEV_MODE=true\n" + std::string(MAX_ENV_FILE_BYTES - 19, '#') + "\n";
  ASSERT_EQ(at_limit.size(), MAX_ENV_FILE_BYTES);
  const std::string past_limit = at_limit + "X";
  struct Case {
    std::string bundled, user;
    std::optional<fs::path> refused;  // the file named; none: merged
  };
  // Exactly the limit merges; one byte more is refused, whichever of the two files carries it.
  const Case cases[] = {
      {"RPZ_DEV_MODE=false\n", at_limit, std::nullopt},
      {"RPZ_DEV_MODE=false\n", past_limit, user()},
      {past_limit, "RPZ_DEV_MODE=true\n", bundled()},
  };
  for (const auto& c : cases) {
    write_file(bundled(), c.bundled);
    write_file(user(), c.user);
    auto merged = merge_env_file(bundled(), user());
    if (!c.refused) {
      EXPECT_TRUE(merged.ok()) << merged.error();
      continue;
    }
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(merged.error(), c.refused->string() + limit_text);
    // Even when the bundled file is refused, the user's file stays as written.
    EXPECT_EQ(read_file(user()), c.user);
  }
}

// A FIFO or a device in a file's place must not hold up the start: it is refused at once.
TEST_F(EnvMergeTest, OnlyRegularFilesAreRead) {
  const fs::path fifo = dir.path() / "fifo";
  // Opening a FIFO for reading blocks until a writer appears, so the merge has to refuse it before
  // reading.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_file(bundled(), "RPZ_DEV_MODE=false\n");
  auto merged = merge_env_file(bundled(), fifo);
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error(), "could not read " + fifo.string() + ": not a regular file");
  // Through the link the target is a character device; the check goes by what the link points to,
  // and the link stays.
  fs::create_symlink("/dev/zero", user());
  merged = merge_env_file(bundled(), user());
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error(), "could not read " + user().string() + ": not a regular file");
  EXPECT_TRUE(fs::is_symlink(user()));

  // A non-regular bundled file is reported in the bundled file's wording.
  merged = merge_env_file(fifo, dir.path() / "new.env");
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error(), "the bundled executor config is missing (" + fifo.string() + "): not a regular file");
}

TEST_F(EnvMergeTest, CrashBeforeTheRenameLeavesTheOldFileWhole) {
  write_file(bundled(), "RPZ_DEV_MODE=false\nTAVIX_CLIENT_ID=desk\n");
  const std::string old_text = "MINE=1\nRPZ_DEV_MODE=true\n";
  write_file(user(), old_text);
  os::AtomicWriteOptions crash;
  // _exit ends the death-test child at once, between writing the temporary and renaming it.
  crash.before_rename = [] { ::_exit(7); };
  EXPECT_EXIT((void)merge_env_file(bundled(), user(), crash), ::testing::ExitedWithCode(7), "");
  // Checked in the parent after the child died: the old text is still whole.
  EXPECT_EQ(read_file(user()), old_text);

  // The next start merges again from the file as it stands.
  ASSERT_TRUE(merge_env_file(bundled(), user()).ok());
  EXPECT_EQ(read_file(user()), "MINE=1\nRPZ_DEV_MODE=false\nTAVIX_CLIENT_ID=desk\n");
}

}  // namespace
}  // namespace workers::executor
