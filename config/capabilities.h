// Which of the window shell's own commands the pages may call, from which windows
// and from which content: the permission manifests of the shell's sixteen command
// namespaces, the capability set resolved from the program's grants, and the one
// authority that answers every call.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.h"
#include "shell/shell.h"

namespace workers::config {

// A permission allows or denies exactly one command of its namespace.
struct Permission {
  std::string identifier;  // "allow-set-focus", "deny-exit"
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
};

struct PermissionSet {
  std::string identifier;  // "default"
  std::string description;
  std::vector<std::string> permissions;  // identifiers, possibly of other manifests ("core:app:default")
};

struct PermissionManifest {
  std::string name;  // how grants name it: "core:window", "process", "core" for the core aggregate
  std::string command_namespace;  // "window", "process"; empty for the core aggregate
  std::vector<std::string> commands;
  std::optional<PermissionSet> default_set;
  std::vector<Permission> permissions;  // ascending by identifier
};

// The sixteen manifests, in a fixed order: the core aggregate, the nine core
// namespaces, then deep-link, global-shortcut, notification, process, shell, updater.
std::vector<PermissionManifest> permission_manifests();

enum class CommandContext { Local, Remote };

struct AllowedCommandEntry {
  CommandContext context = CommandContext::Local;  // Local: the app-content origin only
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::string> scope;
};

struct CapabilitySet {
  std::map<std::string, std::vector<AllowedCommandEntry>> allowed;  // full command name -> entries
  std::map<std::string, std::vector<AllowedCommandEntry>> denied;
  std::map<std::string, std::string> command_scopes;
  std::map<std::string, std::string> global_scopes;
  bool app_permissions_declared = false;
};

// The labels of the four windows, the only ones any entry admits.
std::span<const std::string_view> window_labels();

// What the program grants its pages, as permission identifiers.
std::span<const std::string_view> granted_permissions();

// Resolves grants against the manifests into the flat set. Throws
// std::runtime_error for a grant or set that names nothing.
CapabilitySet resolve_capability_set(const std::vector<PermissionManifest>& manifests,
                                     std::span<const std::string_view> grants,
                                     std::span<const std::string_view> windows);

// "plugin:<namespace>|<command>"
std::string full_command_name(std::string_view command_namespace, std::string_view command);

// Streamed results of a command (an update's download progress) are fetched with
// this command; it needs no entry of its own.
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";

// A glob over window labels: "*" any run, "?" one character, "[...]" a class
// ("[!...]" negated, "a-z" ranges), "\" escapes the next character.
class WindowPattern {
 public:
  // Fails on an empty pattern, an unclosed class or a trailing "\".
  static Result<WindowPattern> parse(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Decides every command call from a page: the application's own commands pass
// from the app-content origin without a lookup; a namespace command passes only
// with an entry whose context and window patterns admit the caller; everything
// from any other origin is refused.
class CommandAuthority {
 public:
  // Throws std::runtime_error when a window pattern does not parse or an entry
  // names a command that no manifest defines.
  CommandAuthority(std::vector<PermissionManifest> manifests, CapabilitySet capabilities, std::string app_origin);

  Status check(const shell::AuthorityRequest& request) const;

  const std::vector<PermissionManifest>& manifests() const { return manifests_; }
  const CapabilitySet& capabilities() const { return capabilities_; }

 private:
  struct CompiledEntry {
    CommandContext context;
    std::vector<WindowPattern> windows;
  };
  std::vector<PermissionManifest> manifests_;
  CapabilitySet capabilities_;
  std::string app_origin_;
  std::map<std::string, std::vector<CompiledEntry>, std::less<>> compiled_;
};

// "Command <name> not allowed by ACL"
std::string acl_refusal(std::string_view command);

}  // namespace workers::config
