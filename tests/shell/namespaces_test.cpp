// The shell's own namespaces on the simulated desktop: the strict argument reader, every
// allowed command either carried out or answered as not supported, and who may call what.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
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
  // Wraps a JSON body as the arguments of process|exit, the command name every error message
  // quotes.
  auto args = [&](Json body) { return NamespaceArgs(cmd, InvokeBody(std::move(body))); };
  const std::string bad_code = "invalid args `code` for command `process|exit`: expected a 32-bit integer";
  struct Case {
    std::optional<Json> code;     // none: absent
    std::optional<int32_t> want;  // none: refused
  };
  // A missing key and an explicit null both fall back to the default. Values past 32 bits, any
  // number with a fraction part, even 3.0, strings and booleans are refused.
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
    // i32_or reads "code" when present and otherwise returns the default 0, which the first two
    // rows expect.
    auto read = args(body).i32_or("code", 0);
    if (c.want) {
      ASSERT_TRUE(read.ok()) << body.dump() << ": " << read.error();
      EXPECT_EQ(*read, *c.want) << body.dump();
    } else {
      ASSERT_FALSE(read.ok()) << body.dump();
      EXPECT_EQ(read.error(), bad_code) << body.dump();
    }
  }

  // optional_text refuses a non-string and gives an empty optional for null, while text reports a
  // missing key as missing.
  auto label = args(Json{{"label", 5}}).optional_text("label");
  ASSERT_FALSE(label.ok());
  EXPECT_EQ(label.error(), "invalid args `label` for command `process|exit`: expected a string");
  EXPECT_EQ(args(Json{{"label", nullptr}}).optional_text("label")->has_value(), false);
  EXPECT_EQ(args(Json::object()).text("event").error(), "invalid args `event` for command `process|exit`: missing");

  // valid accepts only a JSON object: raw bytes and an array fail, and an empty object passes.
  EXPECT_FALSE(NamespaceArgs(cmd, InvokeBody(RawBody{1, 2})).valid().ok());
  EXPECT_FALSE(args(Json::array()).valid().ok());
  EXPECT_TRUE(args(Json::object()).valid().ok());
}

TEST(ShellBuild, RefusesAContextWithoutAnAuthority) {
  sim::SimShell sim;
  ShellContext context = app::testing::test_context("com.tavix.workers.test.no-authority");
  // With the authority removed, build fails with this message and yields no shell that could run
  // commands.
  context.authority = nullptr;
  auto built = sim.build(std::move(context));
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "the shell context has no authority to decide command calls");
}

// Two monitors side by side; windows open on the primary one, at scale 1.5.
const Json kLeft = Json::parse(R"({"name": "left", "position": {"x": 0, "y": 0},
    "size": {"width": 1920, "height": 1080}, "workArea": {"position": {"x": 0, "y": 0}, "size": {"width": 1920, "height": 1040}}, "scaleFactor": 1.5})");
// The JSON the monitor queries must return for the two monitors added in SetUp. The left work area
// is 40 pixels shorter than the monitor, and the right one starts at x 1920.
const Json kRight = Json::parse(R"({"name": "right", "position": {"x": 1920, "y": 0}, "size": {"width": 1280,
    "height": 1024}, "workArea": {"position": {"x": 1920, "y": 0}, "size": {"width": 1280, "height": 1024}},
    "scaleFactor": 1.0})");

class Namespaces : public AppTest {
 protected:
  void SetUp() override {
    // Monitors are added before start so the windows open on the primary left monitor, whose scale
    // 1.5 the rows read back.
    sim.add_monitor({"left", {0, 0}, {1920, 1080}, {0, 0, 1920, 1040}, 1.5}, true);
    sim.add_monitor({"right", {1920, 0}, {1280, 1024}, {1920, 0, 1280, 1024}, 1.0});
    start();
  }
};

// How a carried-out command is checked: its exact answer, or (a command whose own tests
// live with its module) any answer of its own.
struct Row {
  std::string command;
  // A null args value is sent as {}, so the command sees no arguments rather than null.
  Json args;                   // null: no arguments ({})
  std::optional<Json> answer;  // none: its own answer or its own error
  // Label of the window the call comes from.
  std::string from = "main";
};

TEST_F(Namespaces, EveryAllowedCommandIsCarriedOutOrListedWithItsReason) {
  // Allowed commands are resolved from the permission manifests, the granted permissions and the
  // window labels.
  const auto manifests = config::permission_manifests();
  const auto allowed =
      config::resolve_capability_set(manifests, config::granted_permissions(), config::window_labels()).allowed;
  // Commands that are answered as not supported, each with its reason.
  const auto unsupported = unsupported_namespace_commands();

  // The desktop the answers below are read from.
  auto& folders = shell::sim::folders(sim);
  // The home, config and app-data folders set here are what the resolve_directory rows expect.
  folders.set_user_folder(UserFolder::Home, "/home/u");
  folders.set_user_folder(UserFolder::Config, "/home/u/.config");
  folders.set_app_data_dir("/home/u/.local/share/app");
  const std::string id = sim.context().identifier;
  // x 2000 lies past the left monitor's width of 1920, so the cursor and monitor_from_point rows
  // land on the right monitor.
  sim.set_pointer({2000, 100});
  sim.set_theme("dark");
  sim.window("main")->focused = true;
  sim.window("palette")->focused = false;
  // These focus and minimize states are what the is_focused and is_minimized rows read for main
  // and palette.
  sim.window("palette")->minimized = true;
  // The main window's position and size are read back rather than assumed, so the rows match
  // wherever the simulator put it.
  const auto& main = *sim.window("main");
  const Json main_position{{"x", main.position.x}, {"y", main.position.y}};
  const Json main_size{{"width", main.size.width}, {"height", main.size.height}};
  Json labels = Json(sim.window_labels());
  Json webviews = Json::array();
  // Each window's webview carries that window's label.
  for (const auto& l : sim.window_labels()) webviews.push_back(Json{{"windowLabel", l}, {"label", l}});

  // Rows run in order and some rely on earlier ones. The listen row gets id 1 and hears only the
  // emits that reach main, 5 and 7; after unlisten, fetch returns no messages and end true. The
  // first internal_toggle_maximize maximizes main, while the fixed-size palette stays as it was.
  // Directory 21 resolves to the home folder set above, and 13 resolves to the config folder plus
  // the identifier. Rows without an answer only need their own result or error.
  const std::vector<Row> rows = {
      {"plugin:app|bundle_type", {}, Json(nullptr)},
      {"plugin:app|identifier", {}, Json(id)},
      {"plugin:app|name", {}, Json("Tavix")},
      {"plugin:app|register_listener", {{"event", "resumed"}, {"handler", {{"channel", "app-1"}}}}, Json(nullptr)},
      {"plugin:app|remove_listener", {{"event", "resumed"}, {"channelId", 3}}, Json(nullptr)},
      {"plugin:app|shell_version", {}, Json("5.9.156")},
      {"plugin:app|supports_multiple_windows", {}, Json(true)},
      {"plugin:app|version", {}, Json("5.9.156")},
      {"plugin:deep-link|get_current"},
      // A page's own listener hears what reaches its window, on its channel, until it stops.
      {"plugin:event|listen", {{"event", "e2"}, {"handler", {{"channel", "ch-1"}}}}, Json(1)},
      {"plugin:event|emit", {{"event", "e2"}, {"payload", 5}}, Json(nullptr)},
      {"plugin:event|emit_to", {{"target", "palette"}, {"event", "e2"}, {"payload", 6}}, Json(nullptr)},
      {"plugin:event|emit_to", {{"target", "main"}, {"event", "e2"}, {"payload", 7}}, Json(nullptr)},
      {"plugin:channel|fetch", {{"channel", "ch-1"}}, Json::parse(R"({"messages": [5, 7], "end": false})")},
      {"plugin:event|unlisten", {{"event", "e2"}, {"eventId", 1}}, Json(nullptr)},
      {"plugin:event|emit", {{"event", "e2"}, {"payload", 8}}, Json(nullptr)},
      {"plugin:channel|fetch", {{"channel", "ch-1"}}, Json::parse(R"({"messages": [], "end": true})")},
      {"plugin:menu|popup", {{"items", {{{"id", "1"}, {"text", "A"}}}}, {"event", "workers://context-menu/t"}}},
      {"plugin:notification|is_permission_granted"},
      {"plugin:notification|notify", {{"options", {{"title", "t"}}}}},
      {"plugin:notification|permission_state"},
      {"plugin:notification|request_permission"},
      {"plugin:path|basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, Json("b")},
      {"plugin:path|dirname", {{"path", "/a/b/"}}, Json("/a")},
      {"plugin:path|extname", {{"path", "x/b.tar.gz"}}, Json("gz")},
      {"plugin:path|is_absolute", {{"path", "/a"}}, Json(true)},
      {"plugin:path|join", {{"paths", {"a", "/b", "", "c/"}}}, Json("a/b/c")},
      {"plugin:path|normalize", {{"path", "a/./b/../c/"}}, Json("a/c")},
      {"plugin:path|resolve", {{"paths", {"x", "/a", "b", "../c"}}}, Json("/a/c")},
      {"plugin:path|resolve_directory", {{"directory", 21}}, Json("/home/u")},
      {"plugin:path|resolve_directory", {{"directory", 21}, {"path", "docs/../b"}}, Json("/home/u/b")},
      {"plugin:path|resolve_directory", {{"directory", 13}}, Json("/home/u/.config/" + id)},
      {"plugin:path|resolve_directory", {{"directory", 14}}, Json("/home/u/.local/share/app")},
      {"plugin:shell|open", {{"path", "https://example.com/"}}},
      {"plugin:updater|check"},
      {"plugin:updater|download", {{"rid", 99}, {"onEvent", {{"channel", "up-1"}}}}},
      {"plugin:updater|download_and_install", {{"rid", 99}, {"onEvent", {{"channel", "up-2"}}}}},
      {"plugin:updater|install", {{"rid", 99}, {"bytesRid", 98}}},
      {"plugin:webview|get_all_webviews", {}, webviews},
      {"plugin:webview|webview_position", {}, Json{{"x", 0}, {"y", 0}}},
      {"plugin:webview|webview_size", {}, main_size},
      {"plugin:window|available_monitors", {}, Json::array({kLeft, kRight})},
      {"plugin:window|current_monitor", {}, kLeft},
      {"plugin:window|cursor_position", {}, Json{{"x", 2000}, {"y", 100}}},
      {"plugin:window|get_all_windows", {}, labels},
      {"plugin:window|hide", {{"label", "palette"}}, Json(nullptr)},
      {"plugin:window|inner_position", {}, main_position},
      {"plugin:window|inner_size", {}, main_size},
      {"plugin:window|internal_toggle_maximize", {}, Json(nullptr)},
      {"plugin:window|is_maximized", {}, Json(true)},
      {"plugin:window|internal_toggle_maximize", {{"label", "palette"}}, Json(nullptr)},  // fixed size: stays
      {"plugin:window|is_maximized", {{"label", "palette"}}, Json(false)},
      {"plugin:window|is_always_on_top", {}, Json(false)},
      {"plugin:window|is_always_on_top", {{"label", "palette"}}, Json(true)},
      {"plugin:window|is_closable", {}, Json(true)},
      {"plugin:window|is_decorated", {}, Json(true)},
      {"plugin:window|is_decorated", {{"label", "palette"}}, Json(false)},
      {"plugin:window|is_enabled", {}, Json(true)},
      {"plugin:window|is_focused", {}, Json(true)},
      {"plugin:window|is_focused", {{"label", "palette"}}, Json(false)},
      {"plugin:window|is_fullscreen", {}, Json(false)},
      {"plugin:window|is_maximizable", {{"label", "palette"}}, Json(false)},
      {"plugin:window|is_minimizable", {}, Json(true)},
      {"plugin:window|is_minimized", {}, Json(false)},
      {"plugin:window|is_minimized", {{"label", "palette"}}, Json(true)},
      {"plugin:window|is_resizable", {}, Json(true)},
      {"plugin:window|is_resizable", {}, Json(false), "palette"},  // the calling window
      {"plugin:window|is_visible", {}, Json(true)},
      {"plugin:window|monitor_from_point", {{"x", 2000}, {"y", 100.5}}, kRight},
      {"plugin:window|monitor_from_point", {{"x", -1}, {"y", 0}}, Json(nullptr)},
      {"plugin:window|outer_position", {}, main_position},
      {"plugin:window|outer_size", {}, main_size},
      {"plugin:window|primary_monitor", {}, kLeft},
      {"plugin:window|scale_factor", {}, Json(1.5)},
      {"plugin:window|set_focus", {{"label", "main"}}, Json(nullptr)},
      {"plugin:window|show", {{"label", "palette"}}, Json(nullptr)},
      {"plugin:window|start_dragging", {}, Json(nullptr)},
      {"plugin:window|theme", {}, Json("dark")},
      {"plugin:window|title", {}, Json("Tavix")},
      {"plugin:window|title", {{"label", "palette"}}, Json("")},
      // Last: the run ends after it.
      {"plugin:process|restart", {}, Json(nullptr)},
  };

  std::set<std::string> rowed;
  // The commands that have at least one row.
  for (const auto& row : rows) rowed.insert(row.command);
  std::map<std::string_view, std::string_view> listed;
  // Each unsupported entry must be unique, carry a reason and be allowed, or no page could ever
  // reach its refusal.
  for (const auto& c : unsupported) {
    EXPECT_TRUE(listed.emplace(c.name, c.reason).second) << c.name << " is listed twice";
    EXPECT_FALSE(c.reason.empty()) << c.name << " is listed without a reason";
    EXPECT_TRUE(allowed.count(std::string(c.name))) << c.name << " is listed but no page may call it";
  }
  for (const auto& [name, entries] : allowed) {
    // Each allowed command has exactly one of a body or an unsupported entry, and has a row
    // exactly when it has a body. Adding a command without a row or a listing therefore fails
    // here.
    const bool has_body = sim.has_namespace_command(name);
    EXPECT_NE(has_body, listed.count(name) > 0) << name << ": needs a body or a place on the list, not both";
    EXPECT_EQ(has_body, rowed.count(name) > 0) << name << ": a command carried out needs its row here";
  }

  for (const auto& [name, reason] : listed) {
    // A listed command answers with its name, the platform refusal and its reason.
    auto answer = call(std::string(name));
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, Json(std::string(name) + " is not supported on this platform: " + std::string(reason)));
  }
  for (const auto& row : rows) {
    const std::string where = row.command + " " + row.args.dump() + " from " + row.from;
    // Checked before every call because process|restart, the last row, ends the loop; a row placed
    // after it would meet an ended loop.
    ASSERT_FALSE(sim.loop_ended()) << where;
    auto answer = call(row.command, row.args.is_null() ? Json::object() : row.args, row.from);
    if (row.answer) {
      EXPECT_TRUE(answer.ok) << where << ": " << answer.value.dump();
      EXPECT_EQ(answer.value, *row.answer) << where;
    } else if (!answer.ok) {
      // Its own error, not one of the dispatcher's.
      const std::string text = answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
      EXPECT_EQ(text.find("not supported"), std::string::npos) << where << ": " << text;
      EXPECT_EQ(text.find("not found"), std::string::npos) << where << ": " << text;
      EXPECT_EQ(text.find("invalid args"), std::string::npos) << where << ": " << text;
    }
  }
  // The hide and show rows leave palette visible, and main keeps the maximize from the first
  // toggle.
  EXPECT_TRUE(sim.window("palette")->visible);
  EXPECT_TRUE(sim.window("main")->maximized);
}

TEST_F(Namespaces, PathOperationsAndTheirRefusals) {
  shell::sim::folders(sim).set_user_folder(UserFolder::Home, "/home/u");
  struct Case {
    std::string command;
    Json args;
    // A leading ! marks a refusal, and the rest of the text is the expected error.
    Json answer;  // a text that starts "!": refused with the rest of it
  };
  // dirname of the root or of a single segment has no parent. extname looks only at the last
  // segment and needs a dot that is neither its first nor its last character. basename keeps the
  // whole name when ext equals it or does not match it. join of nothing gives ".", and leading ..
  // segments stay when nothing is above them. A relative resolve starts from the current folder.
  // resolve_directory takes 1 to 23 as a number, and puts even an absolute path under the folder.
  const Case cases[] = {
      {"dirname", {{"path", "/a"}}, "/"},
      {"dirname", {{"path", "/"}}, "!the path `/` has no parent folder"},
      {"dirname", {{"path", "a"}}, "!the path `a` has no parent folder"},
      {"dirname", {{"path", "a//b//"}}, "a"},
      {"extname", {{"path", "/a/.profile"}}, "!the path `/a/.profile` has no extension"},
      {"extname", {{"path", "/a.d/b"}}, "!the path `/a.d/b` has no extension"},
      {"extname", {{"path", "b."}}, "!the path `b.` has no extension"},
      {"basename", {{"path", "/"}}, "!the path `/` has no last segment"},
      {"basename", {{"path", "a.txt"}, {"ext", "a.txt"}}, "a.txt"},
      {"basename", {{"path", "a.txt"}, {"ext", ".md"}}, "a.txt"},
      {"basename", {{"path", "a.txt"}, {"ext", 1}},
       "!invalid args `ext` for command `path|basename`: expected a string"},
      {"join", {{"paths", Json::array()}}, "."},
      {"join", {{"paths", {"..", "a", "../../b"}}}, "../../b"},
      {"join", {{"paths", "a"}}, "!invalid args `paths` for command `path|join`: expected a list of strings"},
      {"join", {{"paths", {"a", 1}}}, "!invalid args `paths` for command `path|join`: expected a list of strings"},
      {"normalize", {{"path", ""}}, "."},
      {"normalize", {{"path", "/../a//b"}}, "/a/b"},
      {"is_absolute", {{"path", "a/b"}}, false},
      {"is_absolute", {{"path", ""}}, false},
      {"resolve", {{"paths", {"a"}}}, (std::filesystem::current_path() / "a").string()},
      {"resolve_directory", {{"directory", 0}},
       "!invalid args `directory` for command `path|resolve_directory`: expected a base directory from 1 to 23"},
      {"resolve_directory", {{"directory", 24}},
       "!invalid args `directory` for command `path|resolve_directory`: expected a base directory from 1 to 23"},
      {"resolve_directory", {{"directory", "21"}},
       "!invalid args `directory` for command `path|resolve_directory`: expected a 32-bit integer"},
      {"resolve_directory", {{"directory", 21}, {"path", "/etc"}}, "/home/u/etc"},
      // Unset on this desktop: an error, never a guess.
      {"resolve_directory", {{"directory", 6}}, "!no such directory"},
  };
  for (const auto& c : cases) {
    auto answer = call("plugin:path|" + c.command, c.args);
    // Only string answers can be refusals, so boolean answers are compared as they are.
    const bool refused = c.answer.is_string() && c.answer.get<std::string>().starts_with("!");
    EXPECT_EQ(answer.ok, !refused) << c.command << " " << c.args.dump() << ": " << answer.value.dump();
    EXPECT_EQ(answer.value, refused ? Json(c.answer.get<std::string>().substr(1)) : c.answer)
        << c.command << " " << c.args.dump();
  }
}

TEST_F(Namespaces, QueriesRefuseWhatTheyCannotRead) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"plugin:window|title", {{"label", "nowhere"}}, "window not found"},
      {"plugin:webview|webview_size", {{"label", 3}},
       "invalid args `label` for command `webview|webview_size`: expected a string"},
      {"plugin:window|monitor_from_point", {{"x", "1"}, {"y", 0}},
       "invalid args `x` for command `window|monitor_from_point`: expected a number"},
      {"plugin:window|monitor_from_point", {{"x", 1}},
       "invalid args `y` for command `window|monitor_from_point`: expected a number"},
      {"plugin:event|listen", {{"event", "e"}},
       "invalid args `handler` for command `event|listen`: expected a channel"},
      {"plugin:event|listen", {{"event", "workers://channel"}, {"handler", {{"channel", "c"}}}},
       "invalid args `handler` for command `event|listen`: the event workers://channel cannot be listened to"},
      {"plugin:event|unlisten", {{"event", "e"}, {"eventId", -1}},
       "invalid args `eventId` for command `event|unlisten`: expected an unsigned integer"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.value, Json(c.error)) << c.command << " " << c.args.dump();
  }
  // A listener is its window's own: another window cannot stop it.
  ASSERT_EQ(call("plugin:event|listen", Json{{"event", "e"}, {"handler", {{"channel", "p"}}}}, "palette").value,
            Json(1));
  EXPECT_TRUE(call("plugin:event|unlisten", Json{{"event", "e"}, {"eventId", 1}}, "main").ok);
  ASSERT_TRUE(call("plugin:event|emit", Json{{"event", "e"}, {"payload", 1}}).ok);
  EXPECT_EQ(call("plugin:channel|fetch", Json{{"channel", "p"}}, "palette").value,
            Json::parse(R"({"messages": [1], "end": false})"));
}

TEST_F(Namespaces, WindowCommandsRefuseAWrongLabelInsteadOfActingOnTheCaller) {
  // palette starts hidden, so a refused call that acted on the caller anyway would make it
  // visible.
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
    // Every call comes from palette, so the empty body acts on palette itself.
    auto answer = call("plugin:window|show", c.args, "palette");
    EXPECT_EQ(answer.ok, c.ok) << c.args.dump();
    if (!c.ok) {
      EXPECT_EQ(answer.value, Json(c.error)) << c.args.dump();
      EXPECT_FALSE(sim.window("palette")->visible) << c.args.dump() << " acted on the calling window";
    }
  }
  EXPECT_TRUE(sim.window("palette")->visible);

  // emit_to checks the type of its target the same way.
  auto emitted = call("plugin:event|emit_to", Json{{"target", 1}, {"event", "x"}});
  EXPECT_EQ(emitted.value, Json("invalid args `target` for command `event|emit_to`: expected a string"));
  // A raw body is refused even when its bytes spell {}, because namespace commands need a JSON
  // object body.
  auto raw = call("plugin:event|emit", RawBody{'{', '}'});
  EXPECT_EQ(raw.value, Json("invalid args for command `event|emit`: expected a JSON object"));
}

TEST_F(Namespaces, OriginWindowAndCommandDecideTogether) {
  const std::string app_origin = "workers-app://localhost";
  const std::vector<std::string> origins = {app_origin, "https://example.com", "null",
                                            "workers-app://localhost.evil", "workers-app://localhostx"};
  const std::vector<std::string> labels = {"main", "palette", "floating", "floating-chat", "unknown"};
  const std::set<std::string> known = {"main", "palette", "floating", "floating-chat"};
  // Every combination of five origins, five labels and three commands is invoked.
  const std::vector<std::string> commands = {"get_platform", "plugin:app|version", "plugin:process|exit"};

  for (const auto& origin : origins) {
    for (const auto& label : labels) {
      for (const auto& command : commands) {
        // What may run: the application's commands from the app's pages in any window; an
        // allowed namespace command from the app's pages in one of the four windows; never exit.
        bool allowed = origin == app_origin &&
                       (command == "get_platform" || (command == "plugin:app|version" && known.count(label)));
        auto answer = sim.invoke(label, origin, command);
        // invoke returns a pending answer, and wait_for must resolve it before the checks below.
        ASSERT_TRUE(sim.wait_for(answer)) << origin << " " << label << " " << command;
        const std::string where = origin + " " + label + " " + command;
        EXPECT_EQ(answer->ok, allowed) << where << ": " << answer->value.dump();
        if (allowed) {
          EXPECT_EQ(answer->value, command == "get_platform" ? Json("linux") : Json("5.9.156")) << where;
        } else {
          // Every refusal, whether for the origin, the window or the command, carries the same ACL
          // message.
          EXPECT_EQ(answer->value, Json("Command " + command + " not allowed by ACL")) << where;
        }
      }
    }
  }
  // process|exit was refused in every combination, so the loop must still be running.
  EXPECT_FALSE(sim.loop_ended()) << "a refused exit ended the program";
}

}  // namespace
}  // namespace workers::shell
