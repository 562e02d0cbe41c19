// A small program on the real GTK shell, driven by the end-to-end tests.
//
// HARNESS_CONFIG names a JSON file: {"identifier", "pages" (folder served on the app origin),
// "windows" (options of the windows made at ready), "refuse_close" (labels whose close is
// refused), "register_scheme" (a scheme to register at ready), "before_exit_cap_ms" (how long
// an exit waits at most for the pages)}.
// Everything the shell reports is written to standard output, one JSON object a line.
// Standard input takes requests, one JSON object a line, each answered with {"reply": id, ...}.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "os/lifecycle.h"
#include "shell/deep_link.h"
#include "shell/folders.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/x11.h"

namespace {

using workers::shell::Json;
using workers::shell::Shell;
namespace sh = workers::shell;

// Callbacks from the shell's main thread, tasks, and the detached stdin reader all print through
// out(), so this lock keeps each JSON object on its own unbroken line.
std::mutex g_out_mutex;

// Invalid UTF-8, as raw bodies or header values may carry, is replaced instead of making dump
// throw; the flush after every line lets a test reading the pipe see each report as soon as it is
// made.
void out(const Json& line) {
  std::lock_guard lock(g_out_mutex);
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Json headers_json(const sh::Headers& headers) {
  Json out = Json::object();
  for (const auto& [k, v] : headers) out[k] = v;
  return out;
}

// The file name's ending picks the type, e.g. "/app.js" gives text/javascript, while "/notes.txt"
// or "/data.json.bak" fall through to application/octet-stream.
std::string content_type(const std::string& path) {
  auto ends = [&](const char* suffix) {
    std::string s(suffix);
    return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

// Serves files from the pages folder; the path is cut at "?" and "#", and ".." is refused.
// A missing file is answered 404.
sh::AppResponse serve_pages(const std::string& root, const sh::AppRequest& request) {
  sh::AppResponse response;
  std::string rest = request.uri.substr(request.uri.find("://") + 3);
  std::string path = rest.substr(rest.find('/') == std::string::npos ? rest.size() : rest.find('/'));
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  // Answered from memory, before any check or file read, so it works even when the pages folder is
  // empty.
  if (path == "/constant") {
    response.content_type = "text/plain";
    response.body = {'o', 'k'};
    return response;
  }
  // Any ".." anywhere is refused, including names like "a..b", with an empty body and no content
  // type.
  if (path.find("..") != std::string::npos) {
    response.status = 404;
    return response;
  }
  // The path always starts with "/" here, so plain concatenation with the root gives a path inside
  // the pages folder.
  std::ifstream file(root + path, std::ios::binary);
  if (!file) {
    response.status = 404;
    response.content_type = "text/plain";
    return response;
  }
  std::ostringstream data;
  data << file.rdbuf();
  std::string text = data.str();
  response.content_type = content_type(path);
  response.body.assign(text.begin(), text.end());
  // Set on every file found, but not on the 404 answers or the "/constant" answer.
  response.headers["Access-Control-Allow-Origin"] = "workers-app://localhost";
  // "<file>.headers" beside a page: a JSON object of extra response headers.
  std::ifstream extra(root + path + ".headers");
  // Parsed without exceptions: a malformed headers file becomes a discarded value, which is not an
  // object, so it adds nothing.
  if (extra) {
    Json headers = Json::parse(extra, nullptr, false);
    if (headers.is_object())
      for (const auto& [name, value] : headers.items()) response.headers[name] = value.get<std::string>();
  }
  return response;
}

// Each key absent from the spec keeps its default; the title defaults to the label, and "min_size"
// is read as a two-element array [width, height].
sh::WindowOptions window_options(const Json& spec) {
  sh::WindowOptions o;
  o.label = spec.value("label", "main");
  o.route = spec.value("route", "index.html");
  o.title = spec.value("title", o.label);
  o.width = spec.value("width", 640.0);
  o.height = spec.value("height", 480.0);
  if (spec.contains("min_size")) o.min_size = {{spec["min_size"][0].get<double>(), spec["min_size"][1].get<double>()}};
  o.resizable = spec.value("resizable", true);
  o.visible = spec.value("visible", true);
  o.transparent = spec.value("transparent", false);
  o.decorations = spec.value("decorations", true);
  o.always_on_top = spec.value("always_on_top", false);
  o.skip_taskbar = spec.value("skip_taskbar", false);
  o.all_workspaces = spec.value("all_workspaces", false);
  o.shadow = spec.value("shadow", true);
  o.focused = spec.value("focused", true);
  o.load_page = spec.value("load_page", true);
  return o;
}

// The work area is flattened to [x, y, width, height], unlike position and size, which are pairs.
Json monitor_json(const sh::Monitor& m) {
  return {{"name", m.name},
          {"position", {m.position.x, m.position.y}},
          {"size", {m.size.width, m.size.height}},
          {"work_area", {m.work_area.x, m.work_area.y, m.work_area.width, m.work_area.height}},
          {"scale", m.scale_factor}};
}

// Holds the parsed config; main calls context() for build, handle() for each command, ready() from
// setup, and request() from the stdin thread.
class Harness {
 public:
  explicit Harness(Json config) : config_(std::move(config)) {}

  sh::ShellContext context() {
    sh::ShellContext c;
    c.identifier = config_.value("identifier", "test.workers.harness");
    c.product_name = "Harness";
    c.version = "1.2.3";
    c.app_scheme = "workers-app";
    c.ipc_scheme = "ipc";
    c.deep_link_schemes = {"workers"};
    std::string root = config_.value("pages", ".");
    // The root is captured by value because the serve callback outlives this call.
    c.serve = [root](const sh::AppRequest& request) { return serve_pages(root, request); };
    // Every decision is reported, so the tests can tell a refused call from one never made.
    c.authority = [app_origin = c.app_origin()](const sh::AuthorityRequest& r) -> workers::Status {
      // "unguarded" passes from any origin, so a test can see what a foreign call brings
      // to the command layer once past the endpoint.
      bool allowed = r.origin == app_origin || r.command == "unguarded";
      // The decision is reported before it is returned, so refused calls appear on standard output
      // as well as allowed ones.
      out({{"authority",
            {{"command", r.command}, {"origin", r.origin}, {"label", r.window_label}, {"allowed", allowed}}}});
      if (!allowed)
        return workers::fail("command " + std::string(r.command) + " not allowed from " + std::string(r.origin));
      return {};
    };
    // Refuses every URL.
    c.open_allowed = [](const std::string&) { return false; };
    return c;
  }

  // Returns true when the command is answered here and false for unknown names, which leaves them
  // to the shell; every invocation is logged first, known or not.
  bool handle(Shell& shell, sh::Invocation& inv) {
    Json logged = {{"command", inv.command},
                   {"label", inv.window_label},
                   {"origin", inv.origin},
                   {"headers", headers_json(inv.headers)}};
    // The body holds either parsed JSON or raw bytes, so a logged line has "args" or "raw", not
    // both.
    if (const Json* args = std::get_if<Json>(&inv.body)) logged["args"] = *args;
    if (const auto* raw = std::get_if<sh::RawBody>(&inv.body)) logged["raw"] = *raw;
    out(logged);
    if (inv.command == "echo") {
      inv.reply.resolve({{"args", logged.value("args", Json())}, {"label", inv.window_label}});
      return true;
    }
    if (inv.command == "raw") {
      const auto* raw = std::get_if<sh::RawBody>(&inv.body);
      // The comma operator rejects and then returns true, so a wrong body type still counts as
      // handled.
      if (!raw) return inv.reply.reject(std::string("raw: expected the raw bytes")), true;
      auto name = inv.headers.find("x-file-name");
      // The file name is null when the request carries no "x-file-name" header.
      inv.reply.resolve({{"bytes", *raw}, {"file_name", name == inv.headers.end() ? Json() : Json(name->second)}});
      return true;
    }
    if (inv.command == "report") {
      inv.reply.resolve(nullptr);
      return true;
    }
    if (inv.command == "noop" || inv.command == "unguarded") {
      inv.reply.resolve(nullptr);
      return true;
    }
    if (inv.command == "fail") {
      inv.reply.reject(std::string("deliberate failure"));
      return true;
    }
    if (inv.command == "later") {
      // Answered from a task on a worker thread, as asynchronous commands are.
      shell.spawn([reply = std::move(inv.reply)]() mutable { reply.resolve("from a task"); });
      return true;
    }
    return false;
  }

  // Windows are made in config order, then the scheme is registered, and only then is "ready"
  // printed, so its window handles include every window that was created.
  void ready(Shell& shell) {
    for (const Json& spec : config_.value("windows", Json::array())) {
      auto options = window_options(spec);
      std::string label = options.label;
      bool refuse = false;
      // A label is refused if it equals any entry of "refuse_close".
      for (const Json& l : config_.value("refuse_close", Json::array())) refuse = refuse || l == label;
      options.event_handlers.push_back([refuse](Shell&, const std::string& label, sh::WindowEvent& event) {
        // Indexed by the event kind's integer value, so the strings follow the enum's order.
        const char* kinds[] = {"focused", "moved", "close_requested"};
        out({{"window_event",
              {{"label", label},
               {"kind", kinds[static_cast<int>(event.kind())]},
               {"focused", event.focused()},
               {"position", {event.position().x, event.position().y}}}}});
        // A refused close is still reported as an event first; prevent_close is only called for
        // close requests.
        if (refuse && event.kind() == sh::WindowEventKind::CloseRequested) event.prevent_close();
      });
      options.on_navigation = [label,
                               refused = spec.value("refuse_navigation", std::string())](const std::string& url) {
        bool allow = refused.empty() || url.find(refused) == std::string::npos;
        out({{"navigation", {{"label", label}, {"url", url}, {"allowed", allow}}}});
        return allow;
      };
      // A failed window is reported as an error line and the loop goes on with the next spec.
      if (auto s = shell.create_window(std::move(options)); !s.ok()) out({{"error", s.error()}});
    }
    if (config_.contains("register_scheme")) {
      auto s = sh::deep_links(shell).register_scheme(config_["register_scheme"].get<std::string>());
      out({{"registered", s.ok()}, {"error", s.ok() ? Json() : Json(s.error())}});
    }
    Json handles = Json::object();
    for (const auto& label : shell.window_labels()) {
      auto handle = shell.native_handle(label);
      // Windows whose native handle cannot be read are left out of the map.
      if (handle.ok()) handles[label] = *handle;
    }
    out({{"ready", true}, {"pid", getpid()}, {"windows", handles}, {"startup_urls", sh::deep_links(shell).startup_urls()}});
  }

  // Runs on the stdin thread; the label defaults to "main" for every op that uses one.
  Json request(Shell& shell, const Json& r) {
    std::string op = r.value("op", "");
    std::string label = r.value("label", "main");
    // Success becomes null, so each answer has "error": null or the message.
    auto status = [](const workers::Status& s) { return s.ok() ? Json(nullptr) : Json(s.error()); };
    if (op == "emit") {
      // With "target" the event goes to that one window through emit_to; otherwise emit is used.
      auto s = r.contains("target") ? shell.emit_to(r["target"].get<std::string>(), r["event"], r["payload"])
                                    : shell.emit(r["event"], r["payload"]);
      return {{"error", status(s)}};
    }
    if (op == "state") {
      // "exists" is always present; each other field appears only when its query succeeds.
      Json state = {{"exists", shell.has_window(label)}};
      if (auto v = shell.is_visible(label); v.ok()) state["visible"] = *v;
      if (auto p = shell.outer_position(label); p.ok()) state["position"] = {p->x, p->y};
      if (auto s = shell.inner_size(label); s.ok()) state["size"] = {s->width, s->height};
      // current_monitor gives a result holding an optional, so "monitor" is omitted both on
      // failure and when the window is on no monitor.
      if (auto m = shell.current_monitor(label); m.ok() && m->has_value()) state["monitor"] = (**m).name;
      return state;
    }
    if (op == "monitors") {
      Json list = Json::array();
      for (const auto& m : shell.monitors()) list.push_back(monitor_json(m));
      Json answer = {{"monitors", list}};
      if (auto p = shell.primary_monitor()) answer["primary"] = p->name;
      if (auto c = shell.cursor_position(); c.ok()) answer["cursor"] = {c->x, c->y};
      return answer;
    }
    if (op == "x_requests") {
      // How many X requests the pointer watcher's queries send for window `label`, read on
      // the main thread as the watcher's step does, once warmed up unless "cold"; the
      // pointer apart.
      const bool cold = r.value("cold", false);
      // The X display is read and the queries run inside the callable given to
      // call_on_main_thread, as the watcher's step does.
      auto counted = sh::call_on_main_thread<Json>(shell, [label, cold](Shell& shell) -> workers::Result<Json> {
        Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        auto queries = [&] {
          (void)shell.is_visible(label);
          (void)shell.current_monitor(label);
          (void)shell.outer_position(label);
          (void)shell.inner_size(label);
          (void)shell.monitor_from_point(0, 0);
          (void)shell.primary_monitor();
        };
        // The warm-up pass lets the measured pass count only requests sent once earlier queries
        // have run.
        if (!cold) queries();
        (void)shell.cursor_position();
        // XNextRequest gives the serial of the next request, so differences count requests sent,
        // e.g. before 100 and between 104 give "queries": 4.
        const unsigned long before = XNextRequest(display);
        queries();
        const unsigned long between = XNextRequest(display);
        (void)shell.cursor_position();
        return Json{{"queries", between - before}, {"pointer", XNextRequest(display) - between}};
      });
      return counted.ok() ? *counted : Json{{"error", counted.error()}};
    }
    if (op == "show") return {{"error", status(shell.show(label))}};
    if (op == "hide") return {{"error", status(shell.hide(label))}};
    if (op == "focus") return {{"error", status(shell.set_focus(label))}};
    if (op == "center") return {{"error", status(shell.center(label))}};
    // Coordinates are read as int32 and sizes as uint32; a missing or mistyped field throws from
    // get.
    if (op == "move")
      return {{"error", status(shell.set_position(label, {r["x"].get<int32_t>(), r["y"].get<int32_t>()}))}};
    if (op == "resize")
      return {{"error", status(shell.set_size(label, {r["width"].get<uint32_t>(), r["height"].get<uint32_t>()}))}};
    if (op == "create") return {{"error", status(shell.create_window(window_options(r["window"])))}};
    if (op == "clear") return {{"error", status(shell.clear_browsing_data(label))}};
    if (op == "folders") {
      // Each folder is null when its lookup fails.
      auto text = [](auto result) { return result.ok() ? Json(result->string()) : Json(nullptr); };
      return {{"data", text(sh::folders(shell).app_data_dir())},
              {"resources", text(sh::folders(shell).resource_dir())},
              {"downloads", text(sh::folders(shell).download_dir())}};
    }
    if (op == "exit") {
      // Without "code" the run callback below prevents the exit and reports "exit_requested"; with
      // a code the exit goes ahead.
      shell.request_exit(r.contains("code") ? std::optional<int>(r["code"].get<int>()) : std::nullopt);
      return Json::object();
    }
    if (op == "restart") {
      shell.restart();
      return Json::object();
    }
    return {{"error", "unknown op " + op}};
  }

 private:
  Json config_;
};

}  // namespace

// Exit codes: 2 for an unreadable config, 101 for a failed build, 0 when the start is handed over,
// otherwise the code from run.
int main(int argc, char** argv) {
  workers::os::remember_arguments(argc, argv);
  const char* path = std::getenv("HARNESS_CONFIG");
  Json config = Json::object();
  // Without HARNESS_CONFIG the config is an empty object: defaults everywhere and no windows.
  if (path) {
    std::ifstream file(path);
    config = Json::parse(file, nullptr, false);
    if (config.is_discarded()) {
      std::fprintf(stderr, "harness: unreadable config\n");
      return 2;
    }
  }
  // Shared because the command handler, the setup callback and the stdin thread all hold it.
  auto harness = std::make_shared<Harness>(config);
  auto shell = workers::shell::gtk::make_gtk_shell();
  Shell& app = *shell;
  app.add_plugin(sh::Plugin::DeepLink);
  app.add_plugin(sh::Plugin::SingleInstance);
  app.add_plugin(sh::Plugin::Process);
  app.set_command_handler([harness](Shell& s, sh::Invocation& inv) { return harness->handle(s, inv); });
  // "raw" reads its file name from a header, as the program's save_download does.
  app.set_header_readers({"raw"});
  // Reports the other instance's arguments and working directory.
  app.set_second_instance_handler([](Shell&, const std::vector<std::string>& argv, const std::string& cwd) {
    out({{"second_instance", {{"argv", argv}, {"cwd", cwd}}}});
  });
  sh::deep_links(app).on_new_urls([](Shell&, const std::vector<std::string>& urls) { out({{"new_urls", urls}}); });
  app.set_setup([harness](Shell& s) -> workers::Status {
    harness->ready(s);
    return {};
  });

  // The cap is set only when the config names one, in milliseconds.
  if (config.contains("before_exit_cap_ms"))
    app.set_before_exit_cap(std::chrono::milliseconds(config["before_exit_cap_ms"].get<int>()));

  auto built = app.build(harness->context());
  if (!built.ok()) {
    std::fprintf(stderr, "harness: build failed: %s\n", built.error().c_str());
    workers::os::exit_process(101);
  }
  // When build reports HandedOver the process ends at once with 0, before any window runs.
  if (*built == sh::BuildOutcome::HandedOver) workers::os::exit_process(0);

  // Detached and reading until standard input closes; it uses app by reference, which is valid
  // because the process ends through exit_process without leaving main.
  std::thread([&app, harness] {
    std::string line;
    while (std::getline(std::cin, line)) {
      Json r = Json::parse(line, nullptr, false);
      // A malformed line is skipped without any reply.
      if (r.is_discarded()) continue;
      // An exit or restart may end the process before an answer written after it: answer first.
      std::string op = r.value("op", "");
      // For exit and restart only this early reply is printed, with id defaulting to 0; the answer
      // from request() is dropped.
      if (op == "exit" || op == "restart") out({{"reply", r.value("id", 0)}});
      Json answer = harness->request(app, r);
      answer["reply"] = r.value("id", 0);
      if (op != "exit" && op != "restart") out(answer);
    }
  }).detach();

  int code = app.run([](Shell&, sh::RunEvent& event) {
    // An exit requested without a code is reported and prevented, so only coded exits end the run,
    // e.g. {"op":"exit","code":3} leads to {"exit":3}.
    if (event.kind() == sh::RunEventKind::ExitRequested && !event.code()) {
      out({{"exit_requested", nullptr}});
      event.prevent_exit();
    }
    if (event.kind() == sh::RunEventKind::Exit) out({{"exit", event.code().value_or(0)}});
  });
  shell.release();
  workers::os::exit_process(code);
}
