// Measures, in one run and one page, the round trip of a trivial command through the IPC
// endpoint beside its floor: the same POST (JSON body, same headers, cross-origin) answered at
// once in a scheme handler of its own, with no reading, no dispatch and no worker. A fetch on
// the app-content scheme (answered from a worker) is printed too.
//   ipc_benchmark [--quick]   (--quick: 100 calls each, for CTest)
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "os/lifecycle.h"
#include "shell/gtk/gtk_shell.h"

namespace {

using workers::shell::Json;
namespace sh = workers::shell;

// Calls per path, timed in batches of 50, so 2000 gives 40 batch means per path, and the median
// and p95 are taken over those 40.
constexpr int kCalls = 2000;
// 100 calls make only 2 batches per path: the median (index 2 >> 1 = 1) and the p95 (floor(2 ×
// 0.95) = 1) then both pick the slower batch.
constexpr int kQuickCalls = 100;  // --quick: checks that both paths answer, for CTest

// main replaces %CALLS% before serving the page. The script reports by invoking "result", which
// the command handler prints before ending the run, so the page must reach that call or the
// program exits with status 1.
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
  // What the bridge sends and reads, less the shell: the floor a command can reach.
  const direct = async () => JSON.parse(await (await fetch("bench-direct://localhost/noop",
      {method: "POST", body: JSON.stringify({}), headers: {"content-type": "application/json"}})).text());
  const fetchConstant = async () => (await fetch("/constant")).text();
  const paths = [invoke, direct, fetchConstant];
  for (let i = 0; i < 100; i++) for (const run of paths) await run();  // warm-up
  const times = paths.map(() => []);
  for (let b = 0; b < calls / batch; b++) {
    // Each batch in a turning order, so a busy moment on a shared machine falls on all alike.
    for (let k = 0; k < paths.length; k++) {
      const i = (b + k) % paths.length;
      times[i].push(await batch_of(paths[i]));
    }
  }
  await bridge.invoke("result", {ipc: stats(times[0]), direct: stats(times[1]), scheme: stats(times[2]), calls: calls});
})();
</script></body></html>)html";

// The baseline: a POST answered in the handler itself, as soon as WebKit hands it over.
void on_direct_request(WebKitURISchemeRequest* request, gpointer origin) {
  // The method may come back null; only an explicit OPTIONS is treated as a CORS preflight.
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const bool preflight = method && std::string(method) == "OPTIONS";
  static const char kNull[] = "null";
  // The body points at static storage, so no destroy function is passed. The length 4 is the
  // length of "null", and a preflight gets an empty body.
  GInputStream* body = g_memory_input_stream_new_from_data(kNull, preflight ? 0 : 4, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, preflight ? 0 : 4);
  g_object_unref(body);
  webkit_uri_scheme_response_set_status(response, preflight ? 204 : 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page's origin is the app scheme, so a fetch to bench-direct is cross-origin and is refused
  // without this header naming that exact origin.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", static_cast<const char*>(origin));
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // A JSON content-type makes the POST non-simple, so the engine sends a preflight first. Max-Age
  // 600 lets it cache the answer, so the timed calls need not pay for one each.
  if (preflight) {
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "content-type");
    soup_message_headers_append(headers, "Access-Control-Max-Age", "600");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  // Finishing hands the response to WebKit; the unref below drops only this handler's reference.
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The shell keeps its web context to itself: reach it through the window's web view.
WebKitWebView* find_web_view(GtkWidget* widget) {
  // Depth-first search through GTK containers that returns the first web view found; a
  // non-container leaf that is not a view yields null.
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  // The loop stops as soon as a child subtree yields a view.
  for (GList* c = children; c && !found; c = c->next) found = find_web_view(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// The window must already exist, because its view is found through the toplevel list; setup
// therefore calls this after create_window and fails if it returns false.
bool register_direct_scheme(const std::string& origin) {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* w = windows; w && !view; w = w->next) view = find_web_view(GTK_WIDGET(w->data));
  g_list_free(windows);
  if (!view) return false;
  WebKitWebContext* context = webkit_web_view_get_context(view);
  // The context owns the duplicated origin and frees it with g_free; the handler receives it as
  // its user data.
  webkit_web_context_register_uri_scheme(context, "bench-direct", on_direct_request, g_strdup(origin.c_str()), g_free);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marking the scheme secure and CORS-enabled is what lets the page fetch it with a cross-origin
  // POST at all.
  webkit_security_manager_register_uri_scheme_as_secure(security, "bench-direct");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench-direct");
  return true;
}

// The keys median, mean and p95 are the ones the page's stats() builds.
void print_line(const char* what, const Json& stats) {
  std::printf("%-44s median %7.3f ms   mean %7.3f ms   p95 %7.3f ms\n", what, stats["median"].get<double>(),
              stats["mean"].get<double>(), stats["p95"].get<double>());
}

}  // namespace

int main(int argc, char** argv) {
  workers::os::remember_arguments(argc, argv);
  // Only the first argument is checked; any other arguments are ignored.
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "ipc_benchmark needs a display: run it under xvfb-run -a\n");
    return 2;
  }
  // Web data goes to a folder of its own, removed at the end.
  char scratch[] = "/tmp/ipc-benchmark-XXXXXX";
  if (!mkdtemp(scratch)) return 1;
  // The web engine's data and cache go under the scratch folder, which is removed after the run.
  setenv("XDG_DATA_HOME", scratch, 1);
  setenv("XDG_CACHE_HOME", scratch, 1);

  std::string page = kPage;
  // The 7 is the length of "%CALLS%".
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
  // "/constant" answers "ok" for the app-content fetch; every other path, the window's index.html
  // included, gets the page.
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
      // The trivial command resolves at once with null, so the measured time is the bridge's own.
      inv.reply.resolve(nullptr);
      return true;
    }
    // Returning false leaves commands other than noop and result unhandled by this handler.
    if (inv.command != "result") return false;
    // The result body is taken to be JSON; std::get throws if it holds another alternative.
    const Json& result = std::get<Json>(inv.body);
    std::printf("%d sequential calls each, after 100 warm-up calls (median and p95 over batches of 50):\n",
                result["calls"].get<int>());
    print_line("IPC round trip (invoke of a trivial command)", result["ipc"]);
    print_line("baseline: the same POST answered in its handler", result["direct"]);
    print_line("app-content fetch of a constant (a worker)", result["scheme"]);
    // Ratios above 1 show how much slower a command is than the bare POST; for example, 0.30 ms
    // against 0.10 ms prints 3.00 x.
    std::printf("%-44s median %7.2f x    mean %7.2f x\n", "command / baseline",
                result["ipc"]["median"].get<double>() / result["direct"]["median"].get<double>(),
                result["ipc"]["mean"].get<double>() / result["direct"]["mean"].get<double>());
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::fflush(stdout);
    inv.reply.resolve(nullptr);
    // The exit status becomes 0 only once the results have arrived and been printed.
    status = 0;
    app.request_exit(0);
    return true;
  });
  // Setup opens window main, which is what the authority check expects, and then attaches the
  // baseline scheme to that window's web context.
  shell->set_setup([origin = context.app_origin()](sh::Shell& app) -> workers::Status {
    sh::WindowOptions options;
    options.label = "main";
    options.route = "index.html";
    options.width = 320;
    options.height = 200;
    if (auto made = app.create_window(std::move(options)); !made.ok()) return made;
    if (!register_direct_scheme(origin)) return workers::fail("cannot find the window's web view");
    return {};
  });
  // The context moves into the shell here, so it is not used afterwards.
  auto built = shell->build(std::move(context));
  if (!built.ok()) {
    std::fprintf(stderr, "cannot build the shell: %s\n", built.error().c_str());
    return 1;
  }
  (void)shell->run([](sh::Shell&, sh::RunEvent&) {});
  std::filesystem::remove_all(scratch);
  // The shell is given up without being destroyed, and exit_process ends the process with the
  // status that was recorded.
  shell.release();
  workers::os::exit_process(status);
}
