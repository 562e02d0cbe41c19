// A window on the real shell that opens file dialogs when asked. Standard input takes one JSON
// request a line: {"id", "parent", "folder", "multiple", "filters": [{"name", "extensions"}]}.
// Standard output gets {"ready", "window"} once window main exists, {"reply": id, "error"} for
// each request and {"answer": id, "paths"} when its dialog closes (paths null when cancelled).
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "os/lifecycle.h"
#include "shell/dialogs.h"
#include "shell/gtk/gtk_shell.h"

namespace {

namespace sh = workers::shell;
using sh::Json;

// One lock for every output line, so the setup callback, the stdin thread and the dialogs' answers
// never interleave within a line.
std::mutex g_out_mutex;

void out(const Json& line) {
  std::lock_guard lock(g_out_mutex);
  // Indent -1 keeps each message on one line; with `replace`, a path that is not valid UTF-8 gets
  // replacement characters instead of making dump throw.
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fprintf(stdout, "%s\n", text.c_str());
  // Flushed at once, since the test reads line by line from a pipe.
  std::fflush(stdout);
}

sh::ShellContext context() {
  sh::ShellContext c;
  c.identifier = "test.workers.dialogs";
  c.product_name = "Dialogs";
  c.version = "1.0.0";
  c.app_scheme = "workers-app";
  c.ipc_scheme = "ipc";
  c.serve = [](const sh::AppRequest&) {
    sh::AppResponse response;
    response.content_type = "text/html";
    std::string page = "<!doctype html><title>dialogs</title><p>dialogs</p>";
    response.body.assign(page.begin(), page.end());
    return response;
  };
  // Every command is refused.
  c.authority = [](const sh::AuthorityRequest&) -> workers::Status { return workers::fail("no commands here"); };
  c.open_allowed = [](const std::string&) { return false; };
  return c;
}

// Missing keys take defaults: parent "main", files rather than a folder, several allowed. So
// {"folder": true} asks for one folder for window main, with several allowed.
sh::FileDialogOptions options(const Json& r) {
  sh::FileDialogOptions o;
  o.parent_label = r.value("parent", "main");
  o.folder = r.value("folder", false);
  o.multiple = r.value("multiple", true);
  for (const Json& f : r.value("filters", Json::array()))
    o.filters.push_back({f["name"].get<std::string>(), f["extensions"].get<std::vector<std::string>>()});
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  workers::os::remember_arguments(argc, argv);
  auto shell = sh::gtk::make_gtk_shell();
  sh::Shell& app = *shell;
  app.set_setup([](sh::Shell& s) -> workers::Status {
    sh::WindowOptions window;
    window.label = "main";
    window.route = "index.html";
    window.title = "dialogs";
    if (auto made = s.create_window(std::move(window)); !made.ok()) return made;
    auto handle = s.native_handle("main");
    // The window is null when its native handle cannot be had.
    out({{"ready", true}, {"window", handle.ok() ? Json(*handle) : Json(nullptr)}});
    return {};
  });
  auto built = app.build(context());
  if (!built.ok()) {
    std::fprintf(stderr, "dialog harness: %s\n", built.error().c_str());
    // Status 101 with the reason on stderr when the shell cannot be built.
    return 101;
  }

  std::thread([&app] {
    std::string line;
    // Requests arrive on a detached thread while run() holds the main one. A line that is not JSON
    // is skipped, and one without "id" is numbered 0.
    while (std::getline(std::cin, line)) {
      Json r = Json::parse(line, nullptr, false);
      if (r.is_discarded()) continue;
      int id = r.value("id", 0);
      // The reply line goes out as soon as show returns; the answer line comes later, when the
      // dialog closes.
      auto shown = sh::file_dialogs(app).show(options(r), [id](std::optional<std::vector<std::string>> paths) {
        out({{"answer", id}, {"paths", paths ? Json(*paths) : Json(nullptr)}});
      });
      out({{"reply", id}, {"error", shown.ok() ? Json(nullptr) : Json(shown.error())}});
    }
  }).detach();

  int code = app.run([](sh::Shell&, sh::RunEvent&) {});
  // The shell is released rather than destroyed before exit_process ends the process with run's
  // code.
  shell.release();
  workers::os::exit_process(code);
}
