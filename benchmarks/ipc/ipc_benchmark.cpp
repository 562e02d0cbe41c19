// Measures, in one run and one page, the round trip of a trivial command through the IPC
// endpoint and of a fetch on the app-content scheme that answers a constant.
//   ipc_benchmark [--quick]   (--quick: 100 calls each, for CTest)
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "os/lifecycle.h"
#include "shell/gtk/gtk_shell.h"

namespace {

using workers::shell::Json;
namespace sh = workers::shell;

constexpr int kCalls = 2000;
constexpr int kQuickCalls = 100;  // --quick: checks that both paths answer, for CTest

constexpr const char* kPage =
    R"html(<!doctype html><html><head><meta charset="utf-8"><title>ipc benchmark</title></head>
<body><script>
(async () => {
  const bridge = window.__WORKERS__;
  const calls = %CALLS%, batch = 50;
  // The page clock ticks in whole milliseconds: time batches of calls, not single ones. The
  // two paths take turns batch by batch (the first alternating), so a busy moment on a shared
  // machine falls on both alike.
  async function batch_of(run) {
    const start = performance.now();
    for (let i = 0; i < batch; i++) await run();
    return (performance.now() - start) / batch;
  }
  function stats(perCall) {
    const mean = perCall.reduce((a, b) => a + b, 0) / perCall.length;
    perCall.sort((a, b) => a - b);
    return {median: perCall[perCall.length >> 1], p95: perCall[Math.floor(perCall.length * 0.95)], mean: mean};
  }
  const invoke = () => bridge.invoke("noop");
  const fetchConstant = async () => (await fetch("/constant")).text();
  for (let i = 0; i < 100; i++) { await invoke(); await fetchConstant(); }  // warm-up
  const ipcTimes = [], schemeTimes = [];
  for (let b = 0; b < calls / batch; b++) {
    if (b % 2) { schemeTimes.push(await batch_of(fetchConstant)); ipcTimes.push(await batch_of(invoke)); }
    else { ipcTimes.push(await batch_of(invoke)); schemeTimes.push(await batch_of(fetchConstant)); }
  }
  const ipc = stats(ipcTimes);
  const scheme = stats(schemeTimes);
  await bridge.invoke("result", {ipc: ipc, scheme: scheme, calls: calls});
})();
</script></body></html>)html";

void print_line(const char* what, const Json& stats) {
  std::printf("%-44s median %7.3f ms   mean %7.3f ms   p95 %7.3f ms\n", what, stats["median"].get<double>(),
              stats["mean"].get<double>(), stats["p95"].get<double>());
}

}  // namespace

int main(int argc, char** argv) {
  workers::os::remember_arguments(argc, argv);
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "ipc_benchmark needs a display: run it under xvfb-run -a\n");
    return 2;
  }
  // Web data goes to a folder of its own, removed at the end.
  char scratch[] = "/tmp/ipc-benchmark-XXXXXX";
  if (!mkdtemp(scratch)) return 1;
  setenv("XDG_DATA_HOME", scratch, 1);
  setenv("XDG_CACHE_HOME", scratch, 1);

  std::string page = kPage;
  page.replace(page.find("%CALLS%"), 7, std::to_string(quick ? kQuickCalls : kCalls));
  sh::ShellContext context;
  context.identifier = "bench.workers.ipc";
  context.product_name = "IPC benchmark";
  context.version = "0.0.0";
  context.app_scheme = "workers-app";
  context.ipc_scheme = "ipc";
  // The decision every call takes: the exact app origin, a known command, a known window.
  context.authority = [origin = context.app_origin()](const sh::AuthorityRequest& request) -> workers::Status {
    if (request.origin != origin || request.namespace_command || request.window_label != "main" ||
        (request.command != "noop" && request.command != "result"))
      return workers::fail("not allowed");
    return {};
  };
  context.serve = [page](const sh::AppRequest& request) {
    sh::AppResponse response;
    if (request.uri.find("/constant") != std::string::npos) {
      response.content_type = "text/plain";
      response.body = {'o', 'k'};
    } else {
      response.content_type = "text/html";
      response.body.assign(page.begin(), page.end());
    }
    return response;
  };

  auto shell = sh::gtk::make_gtk_shell();
  int status = 1;
  shell->set_command_handler([&status](sh::Shell& app, sh::Invocation& inv) {
    if (inv.command == "noop") {
      inv.reply.resolve(nullptr);
      return true;
    }
    if (inv.command != "result") return false;
    const Json& result = std::get<Json>(inv.body);
    std::printf("%d sequential calls each, after 100 warm-up calls (median and p95 over batches of 50):\n",
                result["calls"].get<int>());
    print_line("IPC round trip (invoke of a trivial command)", result["ipc"]);
    print_line("custom-scheme fetch of a constant", result["scheme"]);
    std::printf("%-44s median %7.2f x    mean %7.2f x\n", "command / bare fetch",
                result["ipc"]["median"].get<double>() / result["scheme"]["median"].get<double>(),
                result["ipc"]["mean"].get<double>() / result["scheme"]["mean"].get<double>());
    std::fflush(stdout);
    inv.reply.resolve(nullptr);
    status = 0;
    app.request_exit(0);
    return true;
  });
  shell->set_setup([](sh::Shell& app) -> workers::Status {
    sh::WindowOptions options;
    options.label = "main";
    options.route = "index.html";
    options.width = 320;
    options.height = 200;
    return app.create_window(std::move(options));
  });
  auto built = shell->build(std::move(context));
  if (!built.ok()) {
    std::fprintf(stderr, "cannot build the shell: %s\n", built.error().c_str());
    return 1;
  }
  (void)shell->run([](sh::Shell&, sh::RunEvent&) {});
  std::filesystem::remove_all(scratch);
  shell.release();
  workers::os::exit_process(status);
}
