#include <gtest/gtest.h>

#include "app_fixture.h"
#include "auth_refresh/refresh_state.h"
#include "floating/state.h"
#include "lib/deep_links.h"
#include "lib/tray.h"

namespace workers::app {
namespace {

using shell::Json;
using testing::AppTest;

class Commands : public AppTest {
 protected:
  void SetUp() override { start(); }
};

TEST_F(Commands, NamesMatchExactly) {
  for (const char* name : {"get_platformx", "Get_platform", " get_platform", "get_platfor", ""}) {
    auto answer = call(name);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_NE(answer.value.get<std::string>().find("not found"), std::string::npos) << name;
  }
  EXPECT_EQ(call("get_platform", Json{{"anything", 1}}).value, "linux");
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
    bool argument_refused = !answer.ok && answer.value.get<std::string>().rfind("invalid args", 0) == 0;
    EXPECT_EQ(!argument_refused, c.accepted) << c.command << " " << answer.value.dump();
  }
}

TEST_F(Commands, AsyncCommandsRefuseBadArgumentsFromTheirTask) {
  auto answer = call("set_floating_enabled", Json{{"enabled", "true"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "invalid args `enabled` for command `set_floating_enabled`: invalid type: string \"true\", "
                          "expected a boolean");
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
  const Case cases[] = {
      {Json{{"workerId", "w1"}, {"channelId", "c1"}}, "workers://worker/w1"},
      {Json{{"place", "home"}}, "workers://place/home"},
      {Json{{"channelId", "c 1/?x"}}, "workers://channel/c 1/?x"},
      {Json{{"workerId", ""}}, "workers://worker/"},
      {Json::object(), std::nullopt},
      {Json{{"WorkerId", "w"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    (void)sim.hide("main");
    auto answer = call("show_main_window", c.args);
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(sim.window("main")->visible) << "every path brings main forward";
    EXPECT_EQ(take_pending_deep_link(sim.state<PendingDeepLink>()), c.link) << c.args.dump();
  }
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
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(call("local_executor_token").value, token);
  auto state = call("get_floating_state").value;
  EXPECT_EQ(state["railHeight"], 320);
  EXPECT_EQ(state.dump(), floating::serialize_floating_state(floating::floating_state_snapshot(sim)))
      << "the answer keeps the record's key order";
  EXPECT_EQ(call("save_download", Json::object()).value, "save_download is not available in this build");
}

TEST_F(Commands, ForeignOriginsReachNoCommand) {
  for (const char* origin : {"https://evil.example", "workers-app://localhost.evil", "null", ""}) {
    auto answer = sim.invoke("main", origin, "show_floating_settings");
    sim.wait_for(answer);
    EXPECT_FALSE(answer->ok) << origin;
  }
  EXPECT_EQ(take_pending_deep_link(sim.state<PendingDeepLink>()), std::nullopt);
}

TEST_F(Commands, ClearWebviewStorageEmptiesRefreshStateAndClearsWindowsInOrder) {
  auto& refresh = sim.state<auth_refresh::RefreshState>();
  refresh.rotations["token"] = {};
  refresh.log.push_back({});
  sim.clear_call_log();
  EXPECT_TRUE(call("clear_webview_storage").ok);
  EXPECT_TRUE(refresh.rotations.empty());
  EXPECT_TRUE(refresh.log.empty());
  std::vector<std::string> clears;
  for (const auto& line : sim.call_log())
    if (line.rfind("clear_browsing_data", 0) == 0) clears.push_back(line);
  EXPECT_EQ(clears, (std::vector<std::string>{"clear_browsing_data main", "clear_browsing_data palette"}));

  sim.fail_call("clear_browsing_data", "gone");
  auto failed = call("clear_webview_storage");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "gone");
}

}  // namespace
}  // namespace workers::app
