/*
 * Tests for the two files behind the floating dock: a switch file holding one boolean, and a
 * settings file holding a FloatingSettings record. Start-up loading reads both into a
 * FloatingStore, falling back per file to false or the defaults and changing nothing else in the
 * store. Persisting writes a file first and updates the store only on success. Switch writes also
 * close the panel and raise the revision. Each test runs in a fresh temporary folder whose data
 * subfolder does not yet exist, so the writers must create it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "floating/settings_files.h"
#include "shell/ipc_body.h"

namespace workers::floating {
namespace {

namespace fs = std::filesystem;

// Each test gets its own unique temporary root and a store in its initial state.
class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "floating-files-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so the pattern string becomes the
    // created folder's path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    dir = root / "data" / "com.example.app";  // not there yet
  }
  void TearDown() override { fs::remove_all(root); }

  // Parent folders are created first. Binary mode keeps byte-order marks and CR LF exactly as
  // given.
  static void put(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
  // Sorted because directory iteration order is unspecified. It is used to prove no stray
  // temporary file remains.
  std::vector<std::string> files_in_dir() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root, dir;
  FloatingStore store;
};

// Only lowercase true or false, optionally surrounded by space, tab, CR or LF, is accepted. A
// byte-order mark is refused at this level, even though loading a file accepts one.
TEST(FloatingSwitchFile, OneBooleanWithWhitespaceAroundIt) {
  const std::pair<std::string_view, std::optional<bool>> cases[] = {
      {"true", true},
      {"false", false},
      {" \r\n\ttrue\n\n ", true},
      {"\nfalse\r\n", false},
      {"TRUE", std::nullopt},
      {"True", std::nullopt},
      {"1", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\xEF\xBB\xBFtrue", std::nullopt},
      {"true x", std::nullopt},
      {std::string_view("true\0garbage", 12), std::nullopt},
      {"truefalse", std::nullopt},
      {"true\ntrue", std::nullopt},
      {"\"true\"", std::nullopt},
      {"[true]", std::nullopt},
      {"null", std::nullopt},
  };
  // The string_view case with an explicit length keeps the embedded NUL and the bytes after it.
  for (const auto& [text, expected] : cases) EXPECT_EQ(floating_enabled_from_text(text), expected) << text;
}

// Each file falls back on its own: a bad switch gives false and a bad settings file gives the
// defaults. Neither affects the other, and a settings file is never partly applied.
TEST_F(SettingsFiles, StartUpLoadFallsBackSilentlyPerFile) {
  FloatingSettings large;
  large.size = RailSize::Large;
  FloatingSettings every{true, Edge::Left, Screen::Primary, true, RailSize::Small, true, true, false, true, true, true,
                         Attention::Pulse};
  struct Case {
    std::optional<std::string> workers, settings;  // none: no file
    bool enabled;
    FloatingSettings expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, {}},
      {" true\n", R"({"size":"large"})", true, large},
      {"TRUE", "\n[true,\"left\",\"primary\",true,\"small\",true,true,false,true,true,true,\"pulse\"]\n", false, every},
      // An editor may save either file with a byte-order mark; one mark, no more.
      {"\xEF\xBB\xBFtrue", "\xEF\xBB\xBF{\"size\":\"large\"}", true, large},
      {"\xEF\xBB\xBF\xEF\xBB\xBFtrue", "\xEF\xBB\xBF\xEF\xBB\xBF{\"size\":\"large\"}", false, {}},
      {"true false", R"({"size":"large"} x)", false, {}},
      {"true", R"({"size":"large","size":"large"})", true, {}},
      {"true", R"({"size":"large","autoHide":1})", true, {}},  // no merge of the valid part
      {"1", "{size:large}", false, {}},
      {"", "", false, {}},
  };
  for (const auto& c : cases) {
    // Each case starts with no folder, so a file absent from the case is truly absent.
    fs::remove_all(dir);
    if (c.workers) put(floating_workers_path(dir), *c.workers);
    if (c.settings) put(floating_settings_path(dir), *c.settings);
    // The store is reset and then set to the opposite of the expected switch, with magnify turned
    // on. A load that skipped a field would therefore leave a value the checks catch.
    store.state = FloatingState{};
    store.state.enabled = !c.enabled;
    store.state.settings.magnify = true;
    load_floating_files(store, dir);
    EXPECT_EQ(store.state.enabled, c.enabled) << c.workers.value_or("(none)");
    EXPECT_EQ(store.state.settings, c.expected) << c.settings.value_or("(none)");
    // Loading never rewrites a damaged switch file.
    if (c.workers) {
      EXPECT_EQ(read(floating_workers_path(dir)), *c.workers) << "a damaged file stays as it is";
    }
  }
}

// The file loader drops one leading byte-order mark, while the command body decoder refuses the
// same bytes with a fixed message.
TEST_F(SettingsFiles, AByteOrderMarkIsTakenFromTheFileButNotFromACommandBody) {
  const std::string mark = "\xEF\xBB\xBF";
  put(floating_settings_path(dir), mark + R"({"size":"large"})");
  load_floating_files(store, dir);
  EXPECT_EQ(store.state.settings.size, RailSize::Large);

  const std::string body = mark + R"({"settings":{"size":"large"}})";
  auto decoded = shell::decode_body({{"content-type", "application/json"}}, {body.begin(), body.end()});
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), "the request body is not valid JSON: it begins with a byte-order mark");
}

// Loading must leave revision, rail height and reveal state exactly as they were.
TEST_F(SettingsFiles, StartUpLoadChangesOnlyTheSwitchAndTheSettings) {
  put(floating_workers_path(dir), "true");
  store.state.revision = 7;
  store.state.rail_height = 200;
  store.state.revealed = false;
  load_floating_files(store, dir);
  EXPECT_TRUE(store.state.enabled);
  EXPECT_EQ(store.state.revision, 7u);
  EXPECT_EQ(store.state.rail_height, 200u);
  EXPECT_FALSE(store.state.revealed);

  // No folder, and entries that are not plain files, give the fallbacks.
  load_floating_files(store, std::nullopt);
  EXPECT_FALSE(store.state.enabled);
  fs::remove_all(dir);
  // A folder stands at the switch path and a FIFO at the settings path. Opening a FIFO for reading
  // blocks until a writer appears, so this test can only finish if such entries are treated as
  // missing.
  fs::create_directories(floating_workers_path(dir));
  ASSERT_EQ(::mkfifo(floating_settings_path(dir).c_str(), 0600), 0);
  store.state.enabled = true;
  load_floating_files(store, dir);
  EXPECT_FALSE(store.state.enabled);
  EXPECT_EQ(store.state.settings, FloatingSettings{});
}

// A switch write must produce exactly four characters and create the folder. It then collapses and
// clears the panel and adds one to the revision.
TEST_F(SettingsFiles, PersistingTheSwitchWritesTheFileThenClosesThePanel) {
  store.state.panel = FloatingPanel{"u", "o", std::nullopt, std::nullopt};
  store.state.expanded = true;
  store.state.revision = 4;
  ASSERT_TRUE(persist_floating_enabled(store, dir, true).ok());
  EXPECT_EQ(read(floating_workers_path(dir)), "true") << "the folder is created; exactly four characters";
  EXPECT_TRUE(store.state.enabled);
  EXPECT_FALSE(store.state.expanded);
  EXPECT_EQ(store.state.panel, std::nullopt);
  EXPECT_EQ(store.state.revision, 5u);

  // The same value again still rewrites the file and counts a change.
  put(floating_workers_path(dir), "garbage");
  ASSERT_TRUE(persist_floating_enabled(store, dir, true).ok());
  EXPECT_EQ(read(floating_workers_path(dir)), "true");
  EXPECT_EQ(store.state.revision, 6u);
  ASSERT_TRUE(persist_floating_enabled(store, dir, false).ok());
  EXPECT_EQ(read(floating_workers_path(dir)), "false");
  EXPECT_EQ(files_in_dir(), std::vector<std::string>{"floating-workers.json"}) << "no temporary file is left behind";
}

// A settings write returns the settings that were stored before it and writes the same compact
// text as serialize_floating_settings. It does not raise the revision.
TEST_F(SettingsFiles, PersistingSettingsWritesTheCompactRecordThenStoresIt) {
  FloatingSettings next;
  next.autoHide = true;
  next.size = RailSize::Large;
  store.state.revealed = false;
  auto before = persist_floating_settings(store, dir, next);
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(*before, FloatingSettings{});
  EXPECT_EQ(read(floating_settings_path(dir)), serialize_floating_settings(next));
  EXPECT_EQ(store.state.settings, next);
  EXPECT_FALSE(store.state.revealed) << "turning auto-hide on leaves the reveal state";

  // Turning auto-hide off forces the dock to be revealed.
  next.autoHide = false;
  ASSERT_TRUE(persist_floating_settings(store, dir, next).ok());
  EXPECT_TRUE(store.state.revealed) << "a dock that stops auto-hiding is shown";
  EXPECT_EQ(store.state.revision, 0u);

  // A fresh store loading the folder sees exactly what was persisted.
  FloatingStore reloaded;
  load_floating_files(reloaded, dir);
  EXPECT_EQ(reloaded.state.settings, next);
}

TEST_F(SettingsFiles, EveryChangeOfTheSwitchOrTheSettingsTellsThePointerWatcher) {
  // The watcher sleeps until told while the dock needs no pointer: a change it is not told
  // of would leave an auto-hiding dock unwatched.
  int told = 0;
  // Each switch write, toggle, settings write and load must call this exactly once, counted by
  // told.
  store.on_mode_change = [&] {
    // Called outside the store's lock, so the watcher may read the store at once.
    std::unique_lock lock(store.mutex, std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock());
    ++told;
  };
  ASSERT_TRUE(persist_floating_enabled(store, dir, true).ok());
  EXPECT_EQ(told, 1);
  ASSERT_TRUE(persist_toggled_floating_enabled(store, dir).ok());
  EXPECT_EQ(told, 2);
  FloatingSettings next;
  next.autoHide = true;
  ASSERT_TRUE(persist_floating_settings(store, dir, next).ok());
  EXPECT_EQ(told, 3);
  load_floating_files(store, dir);
  EXPECT_EQ(told, 4);
}

// Every failure below must return the system error text and leave the serialized store
// byte-identical to before.
TEST_F(SettingsFiles, AFailedWriteLeavesTheStoreUnchanged) {
  // A plain file where the data folder should be.
  put(root / "data", "not a folder");
  store.state.enabled = true;
  store.state.expanded = true;
  store.state.panel = FloatingPanel{"u", "o", "w", "c"};
  store.state.revision = 9;
  store.state.revealed = false;
  store.state.settings.autoHide = true;
  const std::string before = serialize_floating_state(store.state);

  auto switched = persist_floating_enabled(store, dir, false);
  ASSERT_FALSE(switched.ok());
  EXPECT_EQ(switched.error(), std::make_error_code(std::errc::not_a_directory).message());
  FloatingSettings plain;
  auto saved = persist_floating_settings(store, dir, plain);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), switched.error());
  EXPECT_EQ(serialize_floating_state(store.state), before);

  // A folder where the file should be.
  fs::remove_all(root / "data");
  // A folder at the settings path makes the settings write fail.
  fs::create_directories(floating_settings_path(dir));
  EXPECT_FALSE(persist_floating_settings(store, dir, plain).ok());
  EXPECT_EQ(serialize_floating_state(store.state), before);

  // A read-only file (the superuser may write it anyway).
  if (::geteuid() != 0) {
    put(floating_workers_path(dir), "true");
    fs::permissions(floating_workers_path(dir), fs::perms::owner_read);
    auto refused = persist_floating_enabled(store, dir, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), std::make_error_code(std::errc::permission_denied).message());
    EXPECT_EQ(read(floating_workers_path(dir)), "true");
    EXPECT_EQ(serialize_floating_state(store.state), before);
  }
}

// Four threads each make 25 switch writes and 25 settings writes. Only switch writes raise the
// revision, so it must end at exactly 100. Afterwards both files must match the store's final
// state, and only the two files may remain.
TEST_F(SettingsFiles, ConcurrentWritersLeaveFileAndStoreAgreeing) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(persist_floating_enabled(store, dir, (i + t) % 2 == 0).ok());
        FloatingSettings s;
        // (i + t) % 3 gives 0 to 2, and the cast picks a size by its underlying value.
        s.size = static_cast<RailSize>((i + t) % 3);
        ASSERT_TRUE(persist_floating_settings(store, dir, s).ok());
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(store.state.revision, 100u);
  EXPECT_EQ(read(floating_workers_path(dir)), store.state.enabled ? "true" : "false");
  EXPECT_EQ(read(floating_settings_path(dir)), serialize_floating_settings(store.state.settings));
  EXPECT_EQ(files_in_dir(), (std::vector<std::string>{"floating-settings.json", "floating-workers.json"}));
}

}  // namespace
}  // namespace workers::floating
