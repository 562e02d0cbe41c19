// The shell's own command namespaces: commands named "plugin:<namespace>|<name>", each
// namespace a table of bodies that read their arguments with one strict reader. The
// shell carries window, webview, event, path, process, shell and app; a facility registers
// its own namespace (deep-link, notification, menu, updater) when it is made.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace workers::shell {

// Reads a namespace command's arguments: a JSON object of named values, nothing coerced.
// A value of the wrong type is refused with "invalid args `<key>` for command
// `<namespace>|<name>`: expected <type>", never replaced by a default.
class NamespaceArgs {
 public:
  NamespaceArgs(std::string command, const InvokeBody& body);

  // Fails when the body is not a JSON object (raw bytes, an array, a number).
  Status valid() const;
  Result<std::string> text(std::string_view key) const;
  // Absent and null read as none.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // A JSON integer in the i32 range; absent and null read as `fallback`. 1.5, 2^40 and "3" are refused.
  Result<int32_t> i32_or(std::string_view key, int32_t fallback) const;
  Result<double> number(std::string_view key) const;
  // A JSON integer from 0 to 2^64-1; absent and null are refused like any other value.
  Result<uint64_t> u64(std::string_view key) const;
  // Any value; absent reads as null.
  Json value(std::string_view key) const;
  // "<namespace>|<name>"
  const std::string& command() const { return command_; }

 private:
  const Json* find(std::string_view key) const;
  Error invalid(std::string_view key, std::string_view expected) const;

  std::string command_;  // "<namespace>|<name>"
  Json object_;  // a copy: the reader may outlive the request body
  bool is_object_ = false;
};

struct NamespaceCall {
  const NamespaceArgs& args;
  const std::string& window_label;  // the calling window
};

struct NamespaceCommand {
  std::string name;  // without the namespace: "show"
  NamespaceBody body;
  NamespaceRuns runs = NamespaceRuns::Main;
};

// A command the capability set lets pages call that this platform does not carry out, and why.
struct UnsupportedCommand {
  std::string_view name;    // "plugin:<namespace>|<name>"
  std::string_view reason;
};

// Answered with unsupported_text(); a body registered later takes precedence.
std::span<const UnsupportedCommand> unsupported_namespace_commands();
// "<full name> is not supported on this platform: <reason>"
std::string unsupported_text(const UnsupportedCommand& command);

// The window, webview, event, path, process, shell and app namespaces.
void add_core_namespaces(Shell& shell);
// The path namespace (path_namespace.cpp).
void add_path_namespace(Shell& shell);

}  // namespace workers::shell
