/*
 * Tests the program's commands on the simulated desktop. The test checks the joined table's names
 * and where each runs, and that a duplicate name stops start-up. Most tests start the whole
 * program through AppTest::start, then call commands from a window's page. They check exact name
 * matching, strict argument reading, how a body's return becomes the answer, and that foreign
 * origins are refused. They also check side effects on the tray, the pending deep link and webview
 * storage.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "auth_refresh/refresh_state.h"
#include "commands/dispatch.h"
#include "floating/state.h"
#include "lib/commands.h"
#include "lib/deep_links.h"
#include "lib/tray.h"

namespace workers::app {
namespace {

using commands::Runs;
using shell::Json;
using testing::AppTest;

// The program's commands as the web interface knows them, and where each runs.
TEST(CommandTable, JoinsEveryModulesCommandsWithWhereTheyRun) {
  // Compared for exact equality, so adding, removing or moving a command between Sync and Async
  // means updating this map.
  const std::map<std::string, Runs> expected = {
      {"get_platform", Runs::Sync},           {"get_app_version", Runs::Sync},
      {"show_main_window", Runs::Sync},       {"show_floating_settings", Runs::Sync},
      {"take_pending_deep_link", Runs::Sync}, {"hide_palette", Runs::Sync},
      {"set_badge_count", Runs::Sync},        {"set_wake_word_menu", Runs::Sync},
      {"set_keep_awake_menu", Runs::Sync},    {"clear_webview_storage", Runs::Async},
      {"start_oauth_listener", Runs::Sync},   {"start_local_executor", Runs::Sync},
      {"stop_local_executor", Runs::Sync},    {"local_executor_status", Runs::Sync},
      {"local_executor_token", Runs::Sync},   {"refresh_auth_session", Runs::Async},
      {"link_preview", Runs::Async},          {"save_download", Runs::Sync},
      {"open_path", Runs::Sync},              {"reveal_path_in_finder", Runs::Sync},
      {"pick_files", Runs::Async},            {"pick_folder", Runs::Async},
      {"get_floating_state", Runs::Sync},     {"set_floating_enabled", Runs::Async},
      {"set_floating_settings", Runs::Async}, {"set_floating_layout", Runs::Async},
      {"set_floating_panel", Runs::Async},    {"set_floating_activity", Runs::Async},
      {"show_floating_panel", Runs::Async},   {"start_floating_drag", Runs::Async},
  };
  auto table = command_table();
  ASSERT_TRUE(table.ok()) << table.error();
  std::map<std::string, Runs> joined;
  for (const auto& [name, command] : table->entries()) joined.emplace(name, command.runs);
  EXPECT_EQ(joined, expected);
}

TEST(CommandTable, ADuplicateNameStopsStartUp) {
  auto entry = [](const char* name, Runs runs) {
    return commands::command<commands::NoArgs>(name, runs, [](shell::Shell&, commands::NoArgs) {});
  };
  // "a" appears in two different tables; the join still finds the clash and names it.
  auto joined = commands::CommandTable::join({{entry("a", Runs::Sync)}, {entry("b", Runs::Sync), entry("a", Runs::Async)}});
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error(), "the command `a` is declared twice");

  // A bare simulated shell with no fixture, since build_app is expected to fail here. An extra
  // command named hide_palette clashes with the windows module's own, so build_app returns
  // kFatalExitCode and writes the message to stderr.
  shell::sim::SimShell sim;
  auto options = testing::test_options();
  options.extra_commands = {entry("hide_palette", Runs::Sync)};
  ::testing::internal::CaptureStderr();
  auto stopped = build_app(sim, std::move(options));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(stopped, kFatalExitCode);
  EXPECT_NE(err.find("the command `hide_palette` is declared twice"), std::string::npos) << err;
}

class Commands : public AppTest {
 protected:
  // Each test gets a freshly started program with the default setup_app.
  void SetUp() override { start(); }
};

TEST_F(Commands, NamesMatchExactly) {
  // Near misses, wrong case, a leading space, a prefix and the empty name all answer "not found".
  for (const char* name : {"get_platformx", "Get_platform", " get_platform", "get_platfor", ""}) {
    auto answer = call(name);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_NE(answer.value.get<std::string>().find("not found"), std::string::npos) << name;
  }
  EXPECT_EQ(call("get_platform", Json{{"anything", 1}}).value, "linux");
  // A command with no arguments accepts any body, even raw bytes. set_badge_count, which reads
  // arguments, refuses raw bytes.
  EXPECT_EQ(call("get_platform", shell::RawBody{1, 2, 3}).value, "linux") << "commands without arguments ignore a body";
  EXPECT_EQ(call("get_app_version").value, "5.9.156");
}

// Every argument-reading rule, through the commands that read each kind.
TEST_F(Commands, ArgumentsAreReadStrictly) {
  struct Case {
    const char* command;
    shell::InvokeBody body;
    bool accepted;
  };
  // The count must be a JSON integer that fits a signed 64-bit value. 2.5, 1e3, "7", true and 2^63
  // are refused; 2^63 − 1, negatives, null and an absent key are accepted. Keys are
  // case-sensitive: "State" is not "state". A wrongly typed "workerId" refuses the call even
  // beside a valid "channelId", while "WORKERID" is simply ignored.
  const Case cases[] = {
      // optional integer
      {"set_badge_count", Json{{"count", 7}}, true},
      {"set_badge_count", Json{{"count", -4}}, true},
      {"set_badge_count", Json{{"count", nullptr}}, true},
      {"set_badge_count", Json::object(), true},
      {"set_badge_count", Json{{"count", 2.5}}, false},
      {"set_badge_count", Json::parse(R"({"count":1e3})"), false},
      {"set_badge_count", Json{{"count", "7"}}, false},
      {"set_badge_count", Json{{"count", true}}, false},
      {"set_badge_count", Json::parse(R"({"count":9223372036854775808})"), false},
      {"set_badge_count", Json::parse(R"({"count":9223372036854775807})"), true},
      {"set_badge_count", shell::RawBody{'7'}, false},
      // required text
      {"open_path", Json::object(), false},
      {"open_path", Json{{"path", nullptr}}, false},
      {"open_path", Json{{"path", 3}}, false},
      {"open_path", shell::RawBody{'/'}, false},
      {"reveal_path_in_finder", shell::RawBody{'/'}, false},
      {"set_wake_word_menu", Json{{"state", "on"}}, true},
      {"set_wake_word_menu", Json{{"State", "on"}}, false},
      // optional boolean
      {"set_keep_awake_menu", Json{{"held", true}}, true},
      {"set_keep_awake_menu", Json::object(), true},
      {"set_keep_awake_menu", Json{{"held", 1}}, false},
      // optional texts
      {"show_main_window", Json{{"workerId", 5}, {"channelId", "c"}}, false},
      {"show_main_window", Json{{"WORKERID", 5}}, true},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.body);
    // A prefix check. Only answers starting with "invalid args" count as refusals of the
    // arguments, so a failure in the command's own work still counts as accepted.
    bool argument_refused = !answer.ok && answer.value.get<std::string>().rfind("invalid args", 0) == 0;
    EXPECT_EQ(!argument_refused, c.accepted) << c.command << " " << answer.value.dump();
  }
}

TEST_F(Commands, AsyncCommandsRefuseBadArgumentsFromTheirTask) {
  auto answer = call("set_floating_enabled", Json{{"enabled", "true"}});
  ASSERT_FALSE(answer.ok);
  // The refusal text names the argument, the command, the type found and the type expected.
  EXPECT_EQ(answer.value, "invalid args `enabled` for command `set_floating_enabled`: invalid type: string \"true\", "
                          "expected a boolean");
  // The accepted range matches an unsigned 32-bit value: 4294967295 passes, while 5000000000, −1
  // and 1.5 are refused.
  for (auto [json, ok] : std::initializer_list<std::pair<const char*, bool>>{
           {R"({"railHeight":1.5})", false},
           {R"({"railHeight":-1})", false},
           {R"({"railHeight":5000000000})", false},
           {R"({"railHeight":4294967295})", true}}) {
    auto a = call("set_floating_layout", Json::parse(json));
    bool refused = !a.ok && a.value.get<std::string>().rfind("invalid args", 0) == 0;
    EXPECT_EQ(!refused, ok) << json;
  }
}

TEST_F(Commands, BadgeCountReachesTheTrayOnlyWhenPositive) {
  ASSERT_NE(sim.try_state<TrayState>(), nullptr);
  auto unread = [&] {
    auto& tray = sim.state<TrayState>();
    std::lock_guard lock(tray.unread_mutex);
    return tray.unread;
  };
  call("set_badge_count", Json{{"count", 7}});
  EXPECT_EQ(unread(), 7);
  call("set_badge_count", Json{{"count", 2.5}});
  EXPECT_EQ(unread(), 7) << "a refused call changes nothing";
  // Re-seeding 7 before each body shows that zero, a negative, null and an absent count each clear
  // the tray's unread value, not just leave it unset.
  for (Json body : {Json{{"count", 0}}, Json{{"count", -4}}, Json{{"count", nullptr}}, Json::object()}) {
    call("set_badge_count", Json{{"count", 7}});
    call("set_badge_count", body);
    EXPECT_EQ(unread(), std::nullopt) << body.dump();
  }
}

TEST_F(Commands, ShowMainWindowDeliversTheFirstPresentArgument) {
  struct Case {
    Json args;
    std::optional<std::string> link;
  };
  // workerId beats channelId when both are present. The text goes into the link as it came,
  // unescaped. An empty workerId still counts as present. "WorkerId" matches no argument, so no
  // link is set.
  const Case cases[] = {
      {Json{{"workerId", "w1"}, {"channelId", "c1"}}, "workers://worker/w1"},
      {Json{{"place", "home"}}, "workers://place/home"},
      {Json{{"channelId", "c 1/?x"}}, "workers://channel/c 1/?x"},
      {Json{{"workerId", ""}}, "workers://worker/"},
      {Json::object(), std::nullopt},
      {Json{{"WorkerId", "w"}}, std::nullopt},
  };
  // Hiding first makes the visibility check prove that this call showed main.
  for (const auto& c : cases) {
    (void)sim.hide("main");
    auto answer = call("show_main_window", c.args);
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(sim.window("main")->visible) << "every path brings main forward";
    EXPECT_EQ(take_pending_deep_link(sim.state<PendingDeepLink>()), c.link) << c.args.dump();
  }
  // A call refused for its arguments leaves no pending link behind.
  auto refused = call("show_main_window", Json{{"workerId", 5}, {"channelId", "c"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(take_pending_deep_link(sim.state<PendingDeepLink>()), std::nullopt);
}

TEST_F(Commands, PendingDeepLinkIsTakenOnce) {
  call("show_floating_settings");
  call("show_main_window", Json{{"workerId", "42"}});
  EXPECT_EQ(call("take_pending_deep_link").value, "workers://worker/42") << "the later delivery wins";
  EXPECT_EQ(call("take_pending_deep_link").value, nullptr);
  auto& events = sim.window("main")->events;
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], (std::pair<std::string, Json>{"workers://deep-link", "workers://settings/floating"}));
}

TEST_F(Commands, ExecutorTokenAndFloatingState) {
  auto token = call("local_executor_token").value.get<std::string>();
  // The token is 64 characters and stays the same across calls.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(call("local_executor_token").value, token);
  auto state = call("get_floating_state").value;
  EXPECT_EQ(state["railHeight"], 320);
  EXPECT_EQ(state.dump(), floating::serialize_floating_state(floating::floating_state_snapshot(sim)))
      << "the answer keeps the record's key order";
}

// What a body gives becomes the answer: nothing is null, an error rejects with its text.
class CommandAnswers : public AppTest {
 protected:
  void SetUp() override {
    using commands::command;
    using commands::NoArgs;
    // One command for each way a body can answer: nothing, a Status, a value, an error Result, and
    // one that also reads the invocation.
    extra_commands = {
        command<NoArgs>("t_void", Runs::Sync, [](shell::Shell&, NoArgs) {}),
        command<NoArgs>("t_status", Runs::Async, [](shell::Shell&, NoArgs) -> Status { return fail("status failed"); }),
        command<NoArgs>("t_result", Runs::Sync, [](shell::Shell&, NoArgs) -> Result<uint16_t> { return uint16_t{18751}; }),
        command<NoArgs>("t_result_error", Runs::Async,
                        [](shell::Shell&, NoArgs) -> Result<std::string> { return fail("result failed"); }),
        command<NoArgs>("t_window", Runs::Async,
                        [](shell::Shell&, const shell::Invocation& inv, NoArgs) { return inv.window_label; }),
    };
    start();
  }
};

TEST_F(CommandAnswers, BodiesAnswerExactlyOnce) {
  struct Case {
    const char* command;
    bool ok;
    Json value;
  };
  const Case cases[] = {
      {"t_void", true, nullptr},
      {"t_status", false, "status failed"},
      {"t_result", true, 18751},
      {"t_result_error", false, "result failed"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command);
    EXPECT_EQ(answer.ok, c.ok) << c.command;
    EXPECT_EQ(answer.value, c.value) << c.command;
  }
  // Called from the palette's page, so the label comes from the invocation the shell builds.
  EXPECT_EQ(call("t_window", Json::object(), "palette").value, "palette") << "the window comes from the shell";
}

TEST_F(Commands, ForeignOriginsReachNoCommand) {
  // A lookalike host, "null" and an empty origin must all be refused before any body runs.
  for (const char* origin : {"https://evil.example", "workers-app://localhost.evil", "null", ""}) {
    auto answer = sim.invoke("main", origin, "show_floating_settings");
    sim.wait_for(answer);
    EXPECT_FALSE(answer->ok) << origin;
  }
  // No pending link shows that show_floating_settings never ran.
  EXPECT_EQ(take_pending_deep_link(sim.state<PendingDeepLink>()), std::nullopt);
}

TEST_F(Commands, ClearWebviewStorageEmptiesRefreshStateAndClearsWindowsInOrder) {
  auto& refresh = sim.state<auth_refresh::RefreshState>();
  refresh.rotations["token"] = {};
  refresh.log.push_back({});
  // Clearing the log first makes sure only this call's clears are counted.
  sim.clear_call_log();
  EXPECT_TRUE(call("clear_webview_storage").ok);
  EXPECT_TRUE(refresh.rotations.empty());
  EXPECT_TRUE(refresh.log.empty());
  std::vector<std::string> clears;
  for (const auto& line : sim.call_log())
    if (line.rfind("clear_browsing_data", 0) == 0) clears.push_back(line);
  // Each of the four windows is cleared once, in the order main, palette, floating, floating-chat.
  EXPECT_EQ(clears, (std::vector<std::string>{"clear_browsing_data main", "clear_browsing_data palette",
                                              "clear_browsing_data floating", "clear_browsing_data floating-chat"}));

  // A failing shell call makes the command fail, with the shell's error text as its answer.
  sim.fail_call("clear_browsing_data", "gone");
  auto failed = call("clear_webview_storage");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "gone");
}

}  // namespace
}  // namespace workers::app
