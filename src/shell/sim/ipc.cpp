// Page requests with a chosen origin and window, through the shell's own command endpoint.
#include "shell/sim/sim_shell.h"

namespace workers::shell::sim {

std::shared_ptr<SimAnswer> SimShell::invoke(const std::string& label, const std::string& origin,
                                            const std::string& command, InvokeBody body, Headers headers) {
  auto answer = std::make_shared<SimAnswer>();
  Invocation inv;
  inv.command = command;
  inv.body = std::move(body);
  // As the real endpoint: the whole header map only for the commands that read it.
  if (reads_headers(command)) {
    inv.headers = std::move(headers);
  } else if (auto type = headers.find("content-type"); type != headers.end()) {
    inv.headers.insert(*type);
  }
  inv.window_label = label;
  inv.origin = origin;
  inv.reply = Reply([this, answer](bool ok, const Json& value) {
    // Replies may come from a task; hand them to the loop like the real endpoint does.
    auto deliver = [answer, ok, value] {
      answer->ok = ok;
      answer->value = value;
      answer->done = true;
    };
    if (!queue().defer(deliver).ok()) deliver();
  });
  (void)queue().defer([this, inv = std::move(inv)]() mutable { dispatch_invocation(std::move(inv)); });
  return answer;
}

SimAnswer SimShell::invoke_and_wait(const std::string& label, const std::string& command, InvokeBody body,
                                    Headers headers) {
  auto answer = invoke(label, context().app_origin(), command, std::move(body), std::move(headers));
  wait_for(answer);
  return *answer;
}

}  // namespace workers::shell::sim
