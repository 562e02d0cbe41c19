// Channels: a command's messages reach the calling window's page in order, and no other.
#include <gtest/gtest.h>

#include "../shell/program_authority.h"
#include "shell/channels.h"
#include "shell/namespaces.h"
#include "shell/sim/sim_shell.h"

namespace workers::shell {
namespace {

class ChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellContext context;
    context.identifier = "com.tavix.workers.channels-test";
    context.app_scheme = "workers-app";
    context.ipc_scheme = "ipc";
    // The program's own authority (which passes the fetch with no entry), plus the test's command.
    context.authority = [program = testing::program_authority()](const AuthorityRequest& request) -> Status {
      if (request.command == "plugin:test|stream") return {};
      return program(request);
    };
    ASSERT_TRUE(sim.build(context).ok());
    sim.add_namespace("test", {{"stream",
                                [](Shell& s, const NamespaceCall& call) -> Result<Json> {
                                  auto channel = open_channel(s, call, "onEvent");
                                  if (!channel.ok()) return std::move(channel).take_error();
                                  for (int i = 0; i < call.args.i32_or("count", 0).value(); ++i) channel->send(i);
                                  channel->end();
                                  return Json("done");
                                },
                                NamespaceRuns::Worker}});
    sim.begin([](Shell&, RunEvent&) {});
    for (const char* label : {"main", "palette"}) {
      WindowOptions w;
      w.label = label;
      ASSERT_TRUE(sim.create_window(w).ok());
    }
  }
  Json fetch(const std::string& label, const std::string& id) {
    auto answer = sim.invoke_and_wait(label, "plugin:channel|fetch", Json{{"channel", id}});
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.value;
  }
  sim::SimShell sim;
};

TEST_F(ChannelsTest, MessagesArriveInOrderForTheCallingWindowOnly) {
  auto answer = sim.invoke_and_wait("main", "plugin:test|stream", Json{{"count", 50}, {"onEvent", {{"channel", "a1"}}}});
  ASSERT_TRUE(answer.ok) << answer.value;
  // One wake-up for the whole stream: the page fetches the lot.
  EXPECT_EQ(sim.window("main")->events.size(), 1u);
  EXPECT_TRUE(sim.window("palette")->events.empty());
  EXPECT_EQ(fetch("palette", "a1"), (Json{{"messages", Json::array()}, {"end", true}}));
  Json expected = Json::array();
  for (int i = 0; i < 50; ++i) expected.push_back(i);
  EXPECT_EQ(fetch("main", "a1"), (Json{{"messages", expected}, {"end", true}}));
  EXPECT_EQ(sim.channels().open_count(), 0u);
}

TEST_F(ChannelsTest, AStalledPageBreaksTheChannelInsteadOfGrowingIt) {
  int count = static_cast<int>(kChannelQueueLimit) + 10;
  ASSERT_TRUE(sim.invoke_and_wait("main", "plugin:test|stream", Json{{"count", count}, {"onEvent", {{"channel", "b"}}}}).ok);
  auto got = fetch("main", "b");
  EXPECT_EQ(got["messages"].size(), kChannelQueueLimit);
  EXPECT_EQ(got["messages"].back(), kChannelQueueLimit - 1);
  EXPECT_EQ(got["end"], true);
}

TEST_F(ChannelsTest, ABadChannelArgumentIsRefused) {
  for (const Json& bad : {Json(nullptr), Json("a"), Json{{"channel", ""}}, Json{{"channel", "a b"}},
                          Json{{"channel", 3}}, Json{{"channel", "a"}, {"x", 1}}}) {
    auto answer = sim.invoke_and_wait("main", "plugin:test|stream", Json{{"count", 1}, {"onEvent", bad}});
    EXPECT_FALSE(answer.ok) << bad;
    EXPECT_EQ(answer.value, "invalid args `onEvent` for command `test|stream`: expected a channel") << bad;
  }
  // One channel, one command.
  auto first = sim.invoke("main", sim.context().app_origin(), "plugin:test|stream",
                          Json{{"count", 0}, {"onEvent", {{"channel", "c"}}}});
  ASSERT_TRUE(sim.wait_for(first));
  auto second = sim.invoke_and_wait("main", "plugin:test|stream", Json{{"count", 0}, {"onEvent", {{"channel", "c"}}}});
  EXPECT_FALSE(second.ok);
}

}  // namespace
}  // namespace workers::shell
