/*
 * Builds the permission manifests of the shell's command namespaces from fixed tables and resolves
 * the program's grants against them into a flat capability set. Each command yields an allow- and
 * a deny- permission. Default sets name other permissions and are expanded recursively, so the
 * core aggregate's default pulls in the defaults of the nine core namespaces. CommandAuthority,
 * built last, refuses any allowed name no manifest defines and compiles window patterns that parse
 * has already validated. Because of that validation, the matcher can index past an escape or into
 * a class without checking bounds.
 */
#include "config/capabilities.h"

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <set>
#include <stdexcept>

#include "net/url.h"

namespace workers::config {

namespace {

using Names = std::initializer_list<std::string_view>;

// One namespace of the shell's commands and the commands of its default set.
struct NamespaceSpec {
  // The name a grant uses before its last colon, e.g. core:window.
  std::string_view manifest;
  // The part between plugin: and | in a full command name.
  std::string_view command_namespace;
  // Each one becomes a pair of permissions, allow-<cmd> and deny-<cmd>.
  Names commands;
  // Each name must also be in commands. Otherwise its allow- permission does not exist, and
  // resolving the default set throws.
  Names defaults;
};

// The shell's own commands, by namespace. The defaults are what a namespace's
// default set allows; the grants below decide what the pages actually get.
const NamespaceSpec kNamespaces[] = {
    {"core:app", "app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
      "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
      "set_dock_visibility", "shell_version", "supports_multiple_windows", "version"},
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
      "supports_multiple_windows", "version"}},
    {"core:event", "event", {"emit", "emit_to", "listen", "unlisten"}, {"emit", "emit_to", "listen", "unlisten"}},
    {"core:image", "image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"core:menu", "menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu", "set_as_window_menu",
      "set_as_windows_menu", "set_checked", "set_enabled", "set_icon", "set_text", "text"},
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu", "set_as_window_menu",
      "set_as_windows_menu", "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"core:path", "path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"core:resources", "resources", {"close"}, {"close"}},
    {"core:tray", "tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_title_as_template", "set_tooltip", "set_visible"},
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_title_as_template", "set_tooltip", "set_visible"}},
    {"core:webview", "webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
      "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_position", "webview_show", "webview_size"},
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"core:window", "window",
     {// queries
      "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
      "inner_size", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
      "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
      "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier",
      "theme", "title",
      // actions
      "center", "close", "create", "destroy", "hide", "internal_toggle_maximize", "maximize", "minimize",
      "request_user_attention", "set_focus", "show", "start_dragging", "start_resize_dragging", "toggle_maximize",
      "unmaximize", "unminimize",
      // setters
      "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
      "set_borderless_fullscreen", "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
      "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focusable",
      "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
      "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
      "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
      "set_title_bar_style", "set_visible_on_all_workspaces"},
     {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
      "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
      "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
      "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
      "scene_identifier", "theme", "title"}},
    {"deep-link", "deep-link", {"get_current", "is_registered", "register", "unregister"}, {"get_current"}},
    {"global-shortcut", "global-shortcut",
     {"is_registered", "register", "register_all", "unregister", "unregister_all"},
     {}},
    {"notification", "notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"},
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"}},
    {"process", "process", {"exit", "restart"}, {"exit", "restart"}},
    {"shell", "shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"open"}},
    {"updater", "updater",
     {"check", "download", "download_and_install", "install"},
     {"check", "download", "download_and_install", "install"}},
};

// The core aggregate's default set names the default sets of these.
constexpr std::string_view kCoreNamespaces[] = {"core:app",  "core:event", "core:image",   "core:menu",  "core:path",
                                                "core:resources", "core:tray", "core:webview", "core:window"};

// Process exit stays refused (the tray's quit is the way out), and no global
// shortcut is granted: the program registers its own natively.
constexpr std::string_view kGrants[] = {
    "core:default",
    "core:window:allow-show",
    "core:window:allow-hide",
    "core:window:allow-set-focus",
    "core:window:allow-start-dragging",
    "deep-link:default",
    "notification:default",
    "updater:default",
    "shell:allow-open",
    "process:allow-restart",
};

// Passed as the window patterns of every entry. None contains glob characters, so each admits only
// its own label.
constexpr std::string_view kWindowLabels[] = {"floating", "floating-chat", "main", "palette"};

// Every underscore becomes a hyphen, e.g. set_focus gives set-focus.
std::string kebab(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// set_focus gives allow-set-focus, which is how a grant such as core:window:allow-set-focus
// reaches it.
std::string allow_id(std::string_view command) { return "allow-" + kebab(command); }

}  // namespace

// The core aggregate comes first. It has no commands or permissions of its own and a default set
// of full ids such as core:app:default. Each namespace follows with two permissions per command
// and a default set of bare allow- ids, which resolve within their own manifest.
std::vector<PermissionManifest> permission_manifests() {
  std::vector<PermissionManifest> manifests;
  PermissionManifest core;
  core.name = "core";
  core.default_set = PermissionSet{"default", "", {}};
  for (std::string_view ns : kCoreNamespaces) core.default_set->permissions.push_back(std::string(ns) + ":default");
  manifests.push_back(std::move(core));

  for (const NamespaceSpec& spec : kNamespaces) {
    PermissionManifest m;
    m.name = std::string(spec.manifest);
    m.command_namespace = std::string(spec.command_namespace);
    for (std::string_view command : spec.commands) {
      m.commands.emplace_back(command);
      m.permissions.push_back(Permission{allow_id(command), {std::string(command)}, {}});
      m.permissions.push_back(Permission{"deny-" + kebab(command), {}, {std::string(command)}});
    }
    // Sorting puts every allow- id before every deny- id, since 'a' < 'd'.
    std::sort(m.permissions.begin(), m.permissions.end(),
              [](const Permission& a, const Permission& b) { return a.identifier < b.identifier; });
    m.default_set = PermissionSet{"default", "", {}};
    for (std::string_view command : spec.defaults) m.default_set->permissions.push_back(allow_id(command));
    manifests.push_back(std::move(m));
  }
  return manifests;
}

std::span<const std::string_view> window_labels() { return kWindowLabels; }
std::span<const std::string_view> granted_permissions() { return kGrants; }

// ("window", "set_focus") gives plugin:window|set_focus; the core namespaces carry the same
// plugin: prefix.
std::string full_command_name(std::string_view command_namespace, std::string_view command) {
  return "plugin:" + std::string(command_namespace) + "|" + std::string(command);
}

// A grant is split at its last colon, so core:window:allow-show names manifest core:window and id
// allow-show, while core:default names manifest core and its default set. Each command a grant
// reaches gets one entry: Local context, the given windows as patterns, no webview patterns and no
// scope.
CapabilitySet resolve_capability_set(const std::vector<PermissionManifest>& manifests,
                                     std::span<const std::string_view> grants,
                                     std::span<const std::string_view> windows) {
  CapabilitySet set;
  const AllowedCommandEntry entry{CommandContext::Local, {windows.begin(), windows.end()}, {}, std::nullopt};
  // The set is keyed by full grant text, so core:app:default, reached both directly and through
  // core:default, is expanded only once.
  std::set<std::string> seen;  // guards against a set that names itself

  auto find_manifest = [&](std::string_view name) -> const PermissionManifest& {
    for (const auto& m : manifests) {
      if (m.name == name) return m;
    }
    throw std::runtime_error("no permission manifest named " + std::string(name));
  };
  auto add = [&](std::map<std::string, std::vector<AllowedCommandEntry>>& into, const PermissionManifest& m,
                 const std::vector<std::string>& commands) {
    for (const auto& command : commands) {
      auto& entries = into[full_command_name(m.command_namespace, command)];
      // Only the first addition lands. Every addition uses the same entry value, so a command
      // reached twice loses nothing.
      if (entries.empty()) entries.push_back(entry);
    }
  };
  std::function<void(std::string_view)> resolve = [&](std::string_view grant) {
    if (!seen.insert(std::string(grant)).second) return;
    const auto colon = grant.rfind(':');
    if (colon == std::string_view::npos) throw std::runtime_error("permission without a namespace: " + std::string(grant));
    const PermissionManifest& m = find_manifest(grant.substr(0, colon));
    const std::string_view id = grant.substr(colon + 1);
    // The default set is tested before the permission list. For core, which has no permissions,
    // default is the only id that resolves.
    if (m.default_set && id == m.default_set->identifier) {
      for (const auto& member : m.default_set->permissions) {
        // A member without a namespace belongs to the set's own manifest.
        resolve(member.find(':') == std::string::npos ? m.name + ":" + member : member);
      }
      return;
    }
    auto it = std::find_if(m.permissions.begin(), m.permissions.end(),
                           [&](const Permission& p) { return p.identifier == id; });
    if (it == m.permissions.end()) throw std::runtime_error("no permission " + std::string(grant));
    // An allow- permission denies nothing and a deny- permission allows nothing, so each grant
    // fills just one of the two maps.
    add(set.allowed, m, it->commands_allowed);
    add(set.denied, m, it->commands_denied);
  };
  // kGrants names only defaults and allow- ids, and every default set lists only allow- ids, so
  // with these grants denied stays empty and the erase below removes nothing.
  for (std::string_view grant : grants) resolve(grant);
  // A denial outranks any grant of the same command.
  for (const auto& [name, _] : set.denied) set.allowed.erase(name);
  return set;
}

// ---- Window patterns ----------------------------------------------------------------------

Result<WindowPattern> WindowPattern::parse(std::string_view pattern) {
  // Only the structure is checked and the text stored; matches re-reads the text on every call.
  if (pattern.empty()) return fail("empty window pattern");
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (++i == pattern.size()) return fail("window pattern ends in an escape: " + std::string(pattern));
    } else if (pattern[i] == '[') {
      std::size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '!') ++j;
      // With this step []] is a one-member class: the scan for the closing ] starts after the
      // leading member.
      if (j < pattern.size() && pattern[j] == ']') ++j;  // a leading "]" is a member
      while (j < pattern.size() && pattern[j] != ']') ++j;
      if (j == pattern.size()) return fail("unclosed class in window pattern: " + std::string(pattern));
      i = j;
    }
  }
  WindowPattern p;
  p.text_ = std::string(pattern);
  return p;
}

namespace {

// Matches one class starting at pattern[pi] == '['; answers whether c is in it and
// moves pi past the closing "]". The pattern was checked when it was parsed.
bool class_matches(std::string_view pattern, std::size_t& pi, char c) {
  std::size_t j = pi + 1;
  bool negated = false;
  if (pattern[j] == '!') negated = true, ++j;
  bool found = false;
  bool first = true;
  while (first || pattern[j] != ']') {
    first = false;
    char lo = pattern[j];
    // A - forms a range only when the character after it is not ]. So [a-] holds a and -
    // literally, while [0-9] admits '5' because '0' <= '5' <= '9'.
    if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
      char hi = pattern[j + 2];
      if (c >= lo && c <= hi) found = true;
      j += 3;
    } else {
      if (c == lo) found = true;
      ++j;
    }
  }
  // pi ends just past the ], where the matcher resumes.
  pi = j + 1;
  // With [!a-c], 'x' is not found, and the inequality makes it match.
  return found != negated;
}

}  // namespace

// On a mismatch the matcher returns to the last *, lets that star take one more label character,
// and retries. Example: *-chat on floating-chat. The star first takes nothing and '-' fails
// against 'f'. Each retry grows the star's run until it holds floating, and -chat then matches the
// rest.
bool WindowPattern::matches(std::string_view label) const {
  // Iterative matcher: "*" remembers where to resume, so no input makes it recurse.
  const std::string_view p = text_;
  std::size_t pi = 0, li = 0;
  std::size_t star = std::string_view::npos, star_label = 0;
  while (li < label.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = ++pi;
      star_label = li;
      continue;
    }
    if (pi < p.size()) {
      std::size_t next = pi;
      bool ok = false;
      if (p[pi] == '?') {
        ok = true, next = pi + 1;
      } else if (p[pi] == '[') {
        // next moves past the class even on a miss; the backtrack below then discards it.
        ok = class_matches(p, next, label[li]);
      } else if (p[pi] == '\\') {
        // parse rejected a pattern ending in \, so p[pi + 1] always lies inside the text.
        ok = p[pi + 1] == label[li], next = pi + 2;
      } else {
        ok = p[pi] == label[li], next = pi + 1;
      }
      if (ok) {
        pi = next;
        ++li;
        continue;
      }
    }
    // With no star seen yet, a mismatch is final.
    if (star == std::string_view::npos) return false;
    pi = star;
    li = ++star_label;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Trailing stars match the empty rest, so main* accepts main. Anything else left over fails:
  // main? rejects main.
  return pi == p.size();
}

// ---- The authority --------------------------------------------------------------------------

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// The constructor gathers every full command name the manifests define, then compiles each allowed
// entry's window patterns. The denied map is kept as given but never compiled, and check consults
// only compiled_.
CommandAuthority::CommandAuthority(std::vector<PermissionManifest> manifests, CapabilitySet capabilities,
                                   std::string app_origin)
    : manifests_(std::move(manifests)), capabilities_(std::move(capabilities)), app_origin_(std::move(app_origin)) {
  std::set<std::string, std::less<>> defined;
  for (const auto& m : manifests_) {
    for (const auto& command : m.commands) defined.insert(full_command_name(m.command_namespace, command));
  }
  for (const auto& [name, entries] : capabilities_.allowed) {
    if (!defined.contains(name)) throw std::runtime_error("capability names an unknown command: " + name);
    // operator[] creates the list even for a name with no entries, and such a name then admits no
    // window.
    auto& compiled = compiled_[name];
    for (const auto& entry : entries) {
      CompiledEntry c{entry.context, {}};
      for (const auto& text : entry.window_patterns) {
        auto pattern = WindowPattern::parse(text);
        if (!pattern) throw std::runtime_error(pattern.error());
        c.windows.push_back(std::move(*pattern));
      }
      compiled.push_back(std::move(c));
    }
  }
}

// Checks run in this order: origin, then the program's own commands, then channel fetch, then the
// compiled entries. The first check that decides wins.
Status CommandAuthority::check(const shell::AuthorityRequest& request) const {
  // A page of ours sends the origin exactly as we write it: that case needs no parsing. Any
  // other text is judged by the URL rules, which parse it.
  const bool local = request.origin == app_origin_ || net::is_app_page(request.origin, app_origin_);
  // Nothing is granted to remote content, so a foreign page is refused every command.
  if (!local) return fail(acl_refusal(request.command));
  // A command outside any namespace belongs to the program. It passes unless
  // app_permissions_declared is set, and resolve_capability_set leaves that flag false.
  if (!request.namespace_command) {
    if (!capabilities_.app_permissions_declared) return {};
    return fail(acl_refusal(request.command));
  }
  // This test comes after the origin test, so only local pages get channel fetch without an entry.
  if (request.command == kChannelFetchCommand) return {};
  auto it = compiled_.find(request.command);
  if (it != compiled_.end()) {
    for (const auto& entry : it->second) {
      // Remote entries never admit a call here, because the caller is already known to be local.
      if (entry.context != CommandContext::Local) continue;
      for (const auto& pattern : entry.windows) {
        // The first pattern that matches the caller's window label admits the call. Entries built
        // from window_labels() admit only those four labels.
        if (pattern.matches(request.window_label)) return {};
      }
    }
  }
  return fail(acl_refusal(request.command));
}

}  // namespace workers::config
