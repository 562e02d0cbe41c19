// The shell's own namespaces on the simulated desktop: the strict argument reader, every
// allowed command either carried out or answered as not supported, and who may call what.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

#include "app_fixture.h"
#include "config/capabilities.h"
#include "shell/namespaces.h"

namespace workers::shell {
namespace {

using app::testing::AppTest;

TEST(NamespaceArgs, ReadsExactlyTheTypeAskedFor) {
  const std::string cmd = "process|exit";
  auto args = [&](Json body) { return NamespaceArgs(cmd, InvokeBody(std::move(body))); };
  const std::string bad_code = "invalid args `code` for command `process|exit`: expected a 32-bit integer";
  struct Case {
    std::optional<Json> code;     // none: absent
    std::optional<int32_t> want;  // none: refused
  };
  const Case cases[] = {
      {std::nullopt, 0},
      {Json(nullptr), 0},
      {3, 3},
      {-1, -1},
      {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()},
      {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()},
      {int64_t{1} << 31, std::nullopt},
      {int64_t{1} << 40, std::nullopt},
      {1.5, std::nullopt},
      {3.0, std::nullopt},
      {"3", std::nullopt},
      {true, std::nullopt},
  };
  for (const auto& c : cases) {
    Json body = Json::object();
    if (c.code) body["code"] = *c.code;
    auto read = args(body).i32_or("code", 0);
    if (c.want) {
      ASSERT_TRUE(read.ok()) << body.dump() << ": " << read.error();
      EXPECT_EQ(*read, *c.want) << body.dump();
    } else {
      ASSERT_FALSE(read.ok()) << body.dump();
      EXPECT_EQ(read.error(), bad_code) << body.dump();
    }
  }

  auto label = args(Json{{"label", 5}}).optional_text("label");
  ASSERT_FALSE(label.ok());
  EXPECT_EQ(label.error(), "invalid args `label` for command `process|exit`: expected a string");
  EXPECT_EQ(args(Json{{"label", nullptr}}).optional_text("label")->has_value(), false);
  EXPECT_EQ(args(Json::object()).text("event").error(), "invalid args `event` for command `process|exit`: missing");

  EXPECT_FALSE(NamespaceArgs(cmd, InvokeBody(RawBody{1, 2})).valid().ok());
  EXPECT_FALSE(args(Json::array()).valid().ok());
  EXPECT_TRUE(args(Json::object()).valid().ok());
}

TEST(ShellBuild, RefusesAContextWithoutAnAuthority) {
  sim::SimShell sim;
  ShellContext context = app::testing::test_context("com.tavix.workers.test.no-authority");
  context.authority = nullptr;
  auto built = sim.build(std::move(context));
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "the shell context has no authority to decide command calls");
}

class Namespaces : public AppTest {
 protected:
  void SetUp() override { start(); }
};

TEST_F(Namespaces, EveryAllowedCommandIsCarriedOutOrAnsweredAsNotSupported) {
  const auto manifests = config::permission_manifests();
  const auto allowed =
      config::resolve_capability_set(manifests, config::granted_permissions(), config::window_labels()).allowed;
  const auto unsupported = unsupported_namespace_commands();
  const std::set<std::string_view> listed(unsupported.begin(), unsupported.end());
  EXPECT_EQ(listed.size(), unsupported.size()) << "a command is listed twice";

  for (const auto& [name, entries] : allowed) {
    const bool has_body = sim.has_namespace_command(name);
    EXPECT_NE(has_body, listed.count(name) > 0) << name << ": needs a body or a place on the list, not both";
    if (has_body) continue;
    auto answer = call(name);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, Json(name + " is not supported on this platform"));
  }
  for (std::string_view name : unsupported)
    EXPECT_TRUE(allowed.count(std::string(name))) << name << " is listed but no page may call it";
}

TEST_F(Namespaces, WindowCommandsRefuseAWrongLabelInsteadOfActingOnTheCaller) {
  ASSERT_FALSE(sim.window("palette")->visible);
  struct Case {
    Json args;
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      {Json{{"label", 7}}, false, "invalid args `label` for command `window|show`: expected a string"},
      {Json{{"label", Json::array({"palette"})}}, false,
       "invalid args `label` for command `window|show`: expected a string"},
      {Json{{"label", "nowhere"}}, false, "window not found"},
      {Json::object(), true, ""},  // the calling window
  };
  for (const auto& c : cases) {
    auto answer = call("plugin:window|show", c.args, "palette");
    EXPECT_EQ(answer.ok, c.ok) << c.args.dump();
    if (!c.ok) {
      EXPECT_EQ(answer.value, Json(c.error)) << c.args.dump();
      EXPECT_FALSE(sim.window("palette")->visible) << c.args.dump() << " acted on the calling window";
    }
  }
  EXPECT_TRUE(sim.window("palette")->visible);

  auto emitted = call("plugin:event|emit_to", Json{{"target", 1}, {"event", "x"}});
  EXPECT_EQ(emitted.value, Json("invalid args `target` for command `event|emit_to`: expected a string"));
  auto raw = call("plugin:event|emit", RawBody{'{', '}'});
  EXPECT_EQ(raw.value, Json("invalid args for command `event|emit`: expected a JSON object"));
}

TEST_F(Namespaces, OriginWindowAndCommandDecideTogether) {
  const std::string app_origin = "workers-app://localhost";
  const std::vector<std::string> origins = {app_origin, "https://example.com", "null",
                                            "workers-app://localhost.evil", "workers-app://localhostx"};
  const std::vector<std::string> labels = {"main", "palette", "floating", "floating-chat", "unknown"};
  const std::set<std::string> known = {"main", "palette", "floating", "floating-chat"};
  const std::vector<std::string> commands = {"get_platform", "plugin:app|version", "plugin:process|exit"};

  for (const auto& origin : origins) {
    for (const auto& label : labels) {
      for (const auto& command : commands) {
        // What may run: the application's commands from the app's pages in any window; an
        // allowed namespace command from the app's pages in one of the four windows; never exit.
        bool allowed = origin == app_origin &&
                       (command == "get_platform" || (command == "plugin:app|version" && known.count(label)));
        auto answer = sim.invoke(label, origin, command);
        ASSERT_TRUE(sim.wait_for(answer)) << origin << " " << label << " " << command;
        const std::string where = origin + " " + label + " " + command;
        EXPECT_EQ(answer->ok, allowed) << where << ": " << answer->value.dump();
        if (allowed) {
          EXPECT_EQ(answer->value, command == "get_platform" ? Json("linux") : Json("5.9.156")) << where;
        } else {
          EXPECT_EQ(answer->value, Json("Command " + command + " not allowed by ACL")) << where;
        }
      }
    }
  }
  EXPECT_FALSE(sim.loop_ended()) << "a refused exit ended the program";
}

}  // namespace
}  // namespace workers::shell
