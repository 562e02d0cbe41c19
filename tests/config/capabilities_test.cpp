/*
 * Tests the command permission system: the permission manifests, the capability set resolved from
 * the granted permissions and window labels, and CommandAuthority, which decides whether a command
 * from a given origin and window may run. The Authority fixture builds one authority from the
 * program's manifests, grants and windows, bound to kAppOrigin, and its call helper flags a
 * command as a plugin command by its "plugin:" prefix. Glob matching of window patterns, and the
 * failures on unknown grants, unknown manifests and bad patterns, are tested on their own.
 */
#include "config/capabilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "config/origins.h"

namespace workers::config {
namespace {

class Authority : public ::testing::Test {
 protected:
  Authority()
      : authority(permission_manifests(),
                  resolve_capability_set(permission_manifests(), granted_permissions(), window_labels()),
                  std::string(kAppOrigin)) {}

  Status call(std::string_view command, std::string_view window = "main",
              std::string_view origin = kAppOrigin) const {
    // The last field marks a plugin command by the "plugin:" prefix; names without it are the
    // application's own commands.
    return authority.check({command, origin, window, command.starts_with("plugin:")});
  }
  bool allowed(std::string_view command, std::string_view window = "main") const { return call(command, window).ok(); }

  CommandAuthority authority;
};

// Each manifest has one allow and one deny permission per command, sorted by identifier and each
// naming exactly one command; core:window, with 79 commands, has 158 permissions. core has no
// commands but a default set of 9.
TEST_F(Authority, ManifestsDefineEveryCommandTwice) {
  const auto manifests = permission_manifests();
  ASSERT_EQ(manifests.size(), 16u);
  const std::map<std::string, std::pair<std::size_t, std::size_t>> expected = {
      // name -> (commands, default set size)
      {"core", {0, 9}},           {"core:app", {16, 8}},       {"core:event", {4, 4}},
      {"core:image", {5, 5}},     {"core:menu", {22, 22}},     {"core:path", {8, 8}},
      {"core:resources", {1, 1}}, {"core:tray", {12, 12}},     {"core:webview", {18, 4}},
      {"core:window", {79, 28}},  {"deep-link", {4, 1}},       {"global-shortcut", {5, 0}},
      {"notification", {16, 16}}, {"process", {2, 2}},         {"shell", {5, 1}},
      {"updater", {4, 4}},
  };
  std::size_t permissions = 0;
  for (const auto& m : manifests) {
    ASSERT_TRUE(expected.contains(m.name)) << m.name;
    EXPECT_EQ(m.commands.size(), expected.at(m.name).first) << m.name;
    ASSERT_TRUE(m.default_set) << m.name;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->permissions.size(), expected.at(m.name).second) << m.name;
    EXPECT_EQ(m.permissions.size(), 2 * m.commands.size()) << m.name;
    EXPECT_TRUE(std::is_sorted(m.permissions.begin(), m.permissions.end(),
                               [](const Permission& a, const Permission& b) { return a.identifier < b.identifier; }));
    for (const auto& p : m.permissions) EXPECT_EQ(p.commands_allowed.size() + p.commands_denied.size(), 1u);
    permissions += m.permissions.size();
  }
  // Twice the 201 commands summed over all manifests.
  EXPECT_EQ(permissions, 402u);
}

// 119 allowed commands, each with a single local entry listing the four window labels, no webview
// patterns and no scope; nothing is denied and no app permissions are declared.
TEST_F(Authority, ResolvedSetAdmitsTheFourWindowsOfTheAppOrigin) {
  const CapabilitySet& set = authority.capabilities();
  EXPECT_EQ(set.allowed.size(), 119u);
  EXPECT_TRUE(set.denied.empty());
  EXPECT_FALSE(set.app_permissions_declared);
  for (const auto& [name, entries] : set.allowed) {
    EXPECT_TRUE(name.starts_with("plugin:")) << name;
    ASSERT_EQ(entries.size(), 1u) << name;
    EXPECT_EQ(entries[0].context, CommandContext::Local);
    EXPECT_EQ(entries[0].window_patterns, (std::vector<std::string>{"floating", "floating-chat", "main", "palette"}));
    EXPECT_TRUE(entries[0].webview_patterns.empty());
    EXPECT_FALSE(entries[0].scope);
  }
  // Allowed per namespace.
  std::map<std::string, int> per_namespace;
  // Drops the 7-character "plugin:" prefix and cuts at '|', so "plugin:window|show" counts under
  // "window".
  for (const auto& [name, _] : set.allowed) per_namespace[name.substr(7, name.find('|') - 7)]++;
  // The counts differ from the default sets: window has 32 against a default of 28, process 1
  // against 2, and global-shortcut is absent. They sum to 119.
  EXPECT_EQ(per_namespace, (std::map<std::string, int>{{"app", 8},          {"deep-link", 1}, {"event", 4},
                                                       {"image", 5},        {"menu", 22},     {"notification", 16},
                                                       {"path", 8},         {"process", 1},   {"resources", 1},
                                                       {"shell", 1},        {"tray", 12},     {"updater", 4},
                                                       {"webview", 4},      {"window", 32}}));
}

// Every command is checked from all four windows and must get the same answer there;
// plugin:channel|fetch passes though no manifest is named channel, while plugin:unknown|thing does
// not.
TEST_F(Authority, AnswersTheGrantTable) {
  struct Case {
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:process|restart", true},
      {"plugin:process|exit", false},
      {"plugin:window|show", true},
      {"plugin:window|hide", true},
      {"plugin:window|set_focus", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:window|is_visible", true},
      {"plugin:window|cursor_position", true},
      {"plugin:window|toggle_maximize", false},
      {"plugin:window|minimize", false},
      {"plugin:window|close", false},
      {"plugin:window|set_size", false},
      {"plugin:window|set_position", false},
      {"plugin:window|set_ignore_cursor_events", false},
      {"plugin:shell|open", true},
      {"plugin:shell|execute", false},
      {"plugin:shell|spawn", false},
      {"plugin:shell|kill", false},
      {"plugin:shell|stdin_write", false},
      {"plugin:webview|get_all_webviews", true},
      {"plugin:webview|webview_position", true},
      {"plugin:webview|webview_size", true},
      {"plugin:webview|create_webview", false},
      {"plugin:webview|webview_close", false},
      {"plugin:webview|webview_hide", false},
      {"plugin:deep-link|get_current", true},
      {"plugin:deep-link|register", false},
      {"plugin:app|version", true},
      {"plugin:app|exit", false},
      {"plugin:event|emit", true},
      {"plugin:event|emit_to", true},
      {"plugin:updater|download_and_install", true},
      {"plugin:notification|notify", true},
      {"plugin:unknown|thing", false},
      {"plugin:channel|fetch", true},
  };
  for (const auto& c : cases) {
    for (std::string_view window : window_labels()) {
      EXPECT_EQ(allowed(c.command, window), c.allowed) << c.command << " from " << window;
    }
  }
}

// A refusal reads "Command <name> not allowed by ACL". Each global-shortcut command is refused
// from every window, since its default set is empty and nothing in that namespace is allowed.
TEST_F(Authority, RefusesWithTheAclText) {
  const Status exit = call("plugin:process|exit", "palette");
  ASSERT_FALSE(exit.ok());
  EXPECT_EQ(exit.error(), "Command plugin:process|exit not allowed by ACL");
  for (const char* shortcut : {"plugin:global-shortcut|register", "plugin:global-shortcut|register_all",
                               "plugin:global-shortcut|unregister", "plugin:global-shortcut|unregister_all",
                               "plugin:global-shortcut|is_registered"}) {
    for (std::string_view window : window_labels()) {
      const Status s = call(shortcut, window);
      ASSERT_FALSE(s.ok()) << shortcut;
      EXPECT_EQ(s.error(), "Command " + std::string(shortcut) + " not allowed by ACL");
    }
  }
}

TEST_F(Authority, OnlyTheFourWindowsAndTheAppOriginPass) {
  // Labels match exactly: a label in another case, one with a trailing space, a longer one, a
  // literal "*" and an empty label are refused.
  for (const char* window : {"", "settings", "Main", "main ", "floating-chat-2", "*"}) {
    EXPECT_FALSE(allowed("plugin:process|restart", window)) << window;
    EXPECT_FALSE(allowed("plugin:window|show", window)) << window;
  }
  // The application's own commands need no entry from the app origin, in any window.
  for (std::string_view window : window_labels()) EXPECT_TRUE(allowed("get_app_version", window));
  // From any other origin nothing passes, of either kind.
  for (const char* origin : {"https://evil.test", "http://localhost", "workers-app://localhost.evil.test",
                             "workers-app://otherhost", "null", "",
                             // Origin headers the engine sends for pages at hosts of their own.
                             "workers-app://local%68ost", "workers-app://LOCALHOST", "workers-app://localhost."}) {
    // Any other origin is refused for application and plugin commands alike with the same ACL
    // text, including percent-encoded, upper-case and trailing-dot spellings of the app host.
    const Status app = call("get_app_version", "main", origin);
    ASSERT_FALSE(app.ok()) << origin;
    EXPECT_EQ(app.error(), "Command get_app_version not allowed by ACL");
    const Status ns = call("plugin:process|restart", "main", origin);
    ASSERT_FALSE(ns.ok()) << origin;
    EXPECT_EQ(ns.error(), "Command plugin:process|restart not allowed by ACL");
    // The channel fetch command, allowed from the app origin, is refused from these origins too.
    EXPECT_FALSE(call(kChannelFetchCommand, "main", origin).ok()) << origin;
  }
}

// Patterns use glob rules: '*' matches any run, '?' one character, brackets a class with '!'
// negation and ranges, and a backslash escapes. The last case has many stars and no b in the
// label, so it cannot match.
TEST(WindowPattern, MatchesGlobs) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},         {"main", "mains", false},      {"main", "mai", false},
      {"*", "", true},                {"*", "anything", true},       {"float*", "floating-chat", true},
      {"*-chat", "floating-chat", true}, {"*-chat", "chat", false},  {"?ain", "main", true},
      {"?ain", "ain", false},         {"[mp]a*", "palette", true},   {"[!mp]a*", "palette", false},
      {"[a-c]x", "bx", true},         {"[a-c]x", "dx", false},       {"\\*", "*", true},
      {"\\*", "a", false},            {"a*b*c", "aXbYc", true},      {"a*b*c", "aXbY", false},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    auto p = WindowPattern::parse(c.pattern);
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(p->matches(c.label), c.matches) << c.pattern << " / " << c.label;
  }
  // An empty pattern, an unclosed bracket and a trailing backslash do not parse.
  for (const char* bad : {"", "[abc", "trailing\\", "[!"}) EXPECT_FALSE(WindowPattern::parse(bad)) << bad;
}

// Unknown permission names and unknown manifests throw std::runtime_error during resolution, while
// a bad window pattern passes resolution and throws when the authority is built.
TEST(CapabilityResolution, FailsLoudlyOnBadData) {
  const auto manifests = permission_manifests();
  const std::string_view windows[] = {"main"};
  const std::string_view unknown_grant[] = {"process:allow-teleport"};
  EXPECT_THROW(resolve_capability_set(manifests, unknown_grant, windows), std::runtime_error);
  const std::string_view unknown_manifest[] = {"nothing:default"};
  EXPECT_THROW(resolve_capability_set(manifests, unknown_manifest, windows), std::runtime_error);

  // A window pattern that does not parse stops the authority from being made.
  const std::string_view grant[] = {"process:allow-restart"};
  const std::string_view bad_windows[] = {"[main"};
  EXPECT_THROW(CommandAuthority(manifests, resolve_capability_set(manifests, grant, bad_windows), "x://y"),
               std::runtime_error);

  // A deny permission outranks a grant of the same command.
  const std::string_view with_deny[] = {"process:default", "process:deny-exit"};
  // The deny permission takes the command out of allowed and puts it in denied, while restart from
  // the default set stays allowed.
  const CapabilitySet set = resolve_capability_set(manifests, with_deny, windows);
  EXPECT_TRUE(set.allowed.contains("plugin:process|restart"));
  EXPECT_FALSE(set.allowed.contains("plugin:process|exit"));
  EXPECT_TRUE(set.denied.contains("plugin:process|exit"));
}

}  // namespace
}  // namespace workers::config
