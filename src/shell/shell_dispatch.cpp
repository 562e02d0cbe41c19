// The command endpoint: the authority decides every call, then the shell's own namespace
// commands run from their registry, and every other name goes to the application's handler.
#include "shell/shell.h"

#include <algorithm>
#include <exception>
#include <tuple>

#include "shell/namespaces.h"

namespace workers::shell {

// Each command is keyed as "plugin:" + ns + "|" + name, so namespace "fs" with command "read"
// becomes "plugin:fs|read", which is the exact string that dispatch_invocation later receives as
// the invocation's command. If a key is already taken, this throws, and commands earlier in the
// same vector stay registered.
void Shell::add_namespace(std::string_view ns, std::vector<NamespaceCommand> commands) {
  std::lock_guard lock(mutex_);
  for (auto& command : commands) {
    std::string name = "plugin:" + std::string(ns) + "|" + command.name;
    if (!namespace_commands_.emplace(name, std::pair(std::move(command.body), command.runs)).second)
      throw std::logic_error("namespace command registered twice: " + name);
  }
}

bool Shell::has_namespace_command(std::string_view full_name) const {
  std::lock_guard lock(mutex_);
  return namespace_commands_.find(full_name) != namespace_commands_.end();
}

// ---- The command endpoint ------------------------------------------------------------------------------

namespace {
constexpr std::string_view kNamespacePrefix = "plugin:";
}

void Shell::dispatch_invocation(Invocation invocation) {
  // A command counts as namespaced only when it starts with "plugin:". The authority is told which
  // kind it is through the flag in AuthorityRequest.
  const bool namespaced = invocation.command.rfind(kNamespacePrefix, 0) == 0;
  // The authority runs before any lookup, so a refused call is rejected even when no such command
  // exists.
  Status allowed = context_.authority(
      AuthorityRequest{invocation.command, invocation.origin, invocation.window_label, namespaced});
  if (!allowed.ok()) {
    invocation.reply.reject(allowed.error());
    return;
  }
  if (namespaced) {
    run_namespace_command(invocation);
    return;
  }
  bool handled = false;
  try {
    // With no handler installed, handled stays false and the call is rejected as not found.
    handled = command_handler_ && command_handler_(*this, invocation);
  } catch (const std::exception& e) {
    // An exception from the application's handler stops the shell through fatal_stop instead of
    // becoming a rejection.
    fatal_stop(e.what());
    return;
  }
  if (!handled) invocation.reply.reject("command " + invocation.command + " not found");
}

void Shell::run_namespace_command(Invocation& inv) {
  NamespaceBody body;
  NamespaceRuns runs = NamespaceRuns::Main;
  {
    std::lock_guard lock(mutex_);
    auto it = namespace_commands_.find(inv.command);
    // The body and its run mode are copied out under the lock, so the body later runs without
    // holding mutex_ and can call Shell methods that take it.
    if (it != namespace_commands_.end()) std::tie(body, runs) = it->second;
  }
  if (!body) {
    // A missing name is checked against the unsupported list first, so a known but unavailable
    // command gets its own message instead of "not found".
    auto unsupported = unsupported_namespace_commands();
    auto listed = std::find_if(unsupported.begin(), unsupported.end(),
                               [&](const UnsupportedCommand& c) { return c.name == inv.command; });
    if (listed != unsupported.end()) return inv.reply.reject(unsupported_text(*listed));
    return inv.reply.reject("command " + inv.command + " not found");
  }
  // The prefix is cut off before parsing, so "plugin:fs|read" reaches NamespaceArgs as "fs|read".
  auto args = std::make_shared<NamespaceArgs>(inv.command.substr(kNamespacePrefix.size()), inv.body);
  if (auto valid = args->valid(); !valid.ok()) return inv.reply.reject(valid.error());
  auto run = [this, body = std::move(body), args, label = inv.window_label, reply = std::move(inv.reply)]() mutable {
    Result<Json> answer = [&]() -> Result<Json> {
      try {
        return body(*this, NamespaceCall{*args, label});
      } catch (const std::exception& e) {
        // An exception from a body becomes an ordinary rejection of this one call, unlike the
        // application handler, whose exceptions stop the shell.
        return fail(e.what());
      }
    }();
    if (answer.ok()) {
      reply.resolve(*answer);
    } else {
      reply.reject(answer.error());
    }
  };
  // Worker commands run on a spawned task. Any other mode runs inline on the thread that
  // dispatched the invocation.
  if (runs == NamespaceRuns::Worker) {
    spawn(std::move(run));
  } else {
    run();
  }
}

}  // namespace workers::shell
