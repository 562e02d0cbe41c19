// Every JSON text the program takes from outside is read by the one reader with its nesting
// limit, so a value nested far past it is refused where it enters, before anything copies
// or writes it out one level at a time. (The local backend's answers are read by the
// interface in its pages; the program itself reads none of them.)
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "auth_refresh/refresh.h"
#include "auth_refresh/refresh_log.h"
#include "crash_report/envelope.h"
#include "floating/settings_files.h"
#include "shell/ipc_body.h"
#include "updater/namespace.h"
#include "updater/updater.h"

namespace workers {
namespace {

namespace fs = std::filesystem;

TEST(JsonFromOutside, EverySourceRefusesAValueNestedTooDeep) {
  // 100,000 levels in 200 KB: well inside every source's size limit.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');

  std::string folder = (fs::path(::testing::TempDir()) / "outside-json-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  auto dock_files = [&](const std::string& workers, const std::string& settings) {
    std::ofstream(floating::floating_workers_path(folder), std::ios::binary) << workers;
    std::ofstream(floating::floating_settings_path(folder), std::ios::binary) << settings;
    floating::FloatingStore store;
    floating::load_floating_files(store, fs::path(folder));
    return store.state;
  };

  // Each source gets a text it would take but for the deep value in it, and answers
  // whether it refused the text; with a sound value in its place, it takes it.
  struct Source {
    const char* name;
    std::function<bool(const std::string& value)> refuses;
    std::string sound = "[[1]]";
  };
  const Source sources[] = {
      {"a command body",
       [](const std::string& value) {
         std::string body = R"({"name":"x","payload":)" + value + "}";
         return !shell::decode_body({{"content-type", "application/json"}}, {body.begin(), body.end()}).ok();
       }},
      {"the dock's settings file",
       [&](const std::string& value) {
         const auto state = dock_files("true", R"({"size":"large","later":)" + value + "}");
         return state.settings.size != floating::RailSize::Large;
       }},
      {"the dock's switch file", [&](const std::string& value) { return !dock_files(value, "{}").enabled; }, "true"},
      {"the update feed",
       [](const std::string& value) {
         const std::string feed = R"({"version":"9.0.0","url":"https://u.invalid/a.tgz","signature":"s","message":)" +
                                  value + "}";
         return !updater::read_feed(feed, "linux-x86_64", "1.0.0").ok();
       }},
      {"the update feed a test build is given",
       [](const std::string& value) {
         updater::Settings settings;
         const std::string feed = R"({"endpoints":["https://127.0.0.1:9/f"],"pubkey":"k","later":)" + value + "}";
         return !updater::apply_test_feed(settings, feed).ok();
       }},
      {"the auth service's new session",
       [](const std::string& value) {
         return !auth_refresh::refresh_token_from_body(R"({"refresh_token":"B","user":)" + value + "}");
       }},
      {"the auth service's rejection",
       [](const std::string& value) {
         return auth_refresh::refresh_rejection_reason(401, R"({"error_code":"bad_jwt","later":)" + value + "}") ==
                "401";
       }},
      {"a crash report read back from the spool folder",
       [](const std::string& value) {
         const std::string envelope = R"({"event_id":"e","later":)" + value + "}\n{}\n";
         return crash_report::stamp_sent_at(envelope, "2024-01-01T00:00:00.000Z") == envelope;
       }},
  };
  for (const auto& source : sources) {
    EXPECT_FALSE(source.refuses(source.sound)) << source.name << " refuses a sound text";
    EXPECT_TRUE(source.refuses(deep)) << source.name;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace workers
