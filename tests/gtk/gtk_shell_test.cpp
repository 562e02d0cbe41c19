// The real shell under a private X server: pages, commands, events, windows, second launches
// and WebDriver, each driven through the harness program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "support.h"
#include "webdriver.h"

namespace gtk_test {
namespace {

// The origin app pages are served from; endpoint log lines are compared against it to tell the
// app's calls from a foreign page's.
constexpr const char* kAppOrigin = "workers-app://localhost";
// Names the instance socket folder under run/, the data folder under data/ and the desktop entry
// file these tests check.
constexpr const char* kIdentifier = "test.workers.shell";

// Reports go through the "report" command; the harness prints each call it handles.
constexpr const char* kLib = R"js(
const bridge = window.__WORKERS__;
function report(value) { return bridge.invoke("report", value); }
)js";

// The body goes before both scripts so its elements exist when they run, and /lib.js loads first
// so bridge and report are defined for the inline script.
std::string page(const std::string& script, const std::string& body = "") {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>test page</title></head><body>" + body +
         "<script src=\"/lib.js\"></script><script>" + script + "</script></body></html>";
}

// value() yields "" for a line without a command, so such lines never count as reports.
bool is_report(const Json& line) { return line.value("command", "") == "report"; }

class GtkShellTest : public ::testing::Test {
 protected:
  // Each test gets its own X server and a fresh pages folder already holding lib.js; dir_ is built
  // before SetUp runs.
  void SetUp() override {
    x_ = std::make_unique<Xvfb>();
    std::filesystem::create_directories(dir_ / "pages");
    write_file(dir_ / "pages" / "lib.js", kLib);
  }

  // An empty display serves launches that must work without a screen; HARNESS_CONFIG makes every
  // launch read the one config.json, so a later start() that rewrites it changes what the next
  // launch sees.
  std::map<std::string, std::string> env(bool display = true) const {
    auto e = session_env(dir_, display ? x_->display() : "");
    e["HARNESS_CONFIG"] = (dir_ / "config.json").string();
    return e;
  }

  void pages(const std::map<std::string, std::string>& files) {
    for (const auto& [name, text] : files) write_file(dir_ / "pages" / name, text);
  }

  // Adds the identifier and the pages folder to the config, launches, and waits for the ready
  // line. ready_ keeps that line (window handles, pid, startup URLs); when none comes it is an
  // empty object and handle() returns 0.
  std::unique_ptr<Child> start(Json config, const std::vector<std::string>& args = {},
                               const std::filesystem::path& program = harness_path()) {
    config["identifier"] = kIdentifier;
    config["pages"] = (dir_ / "pages").string();
    write_file(dir_ / "config.json", config.dump());
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = std::make_unique<Child>(argv, env());
    auto ready = child->wait_line([](const Json& l) { return l.contains("ready"); });
    if (!ready) ADD_FAILURE() << "the harness did not get ready";
    ready_ = ready.value_or(Json::object());
    return child;
  }

  // A report from the page of `label` that has `key`.
  static std::optional<Json> wait_report(Child& child, const std::string& label, const std::string& key,
                                         std::chrono::milliseconds timeout = 30s) {
    auto line = child.wait_line(
        [&](const Json& l) { return is_report(l) && l["label"] == label && l["args"].contains(key); }, timeout);
    if (!line) return std::nullopt;
    return (*line)["args"];
  }

  // 0 when the ready line lists no window with this label.
  uint64_t handle(const std::string& label) const { return ready_["windows"].value(label, uint64_t{0}); }

  // What a window manager sends when the user clicks a window's close button.
  void request_close(uint64_t window) const { ASSERT_TRUE(send_close_request(x_->display(), window)); }

  // Runs the command with DISPLAY set, so tools act on this test's private X server.
  std::string x_tool(const std::string& command) const { return run("DISPLAY=" + x_->display() + " " + command); }

  TempDir dir_;
  std::unique_ptr<Xvfb> x_;
  Json ready_;
};

TEST_F(GtkShellTest, PageCommandsAnswerWithJsonRawBytesAndRejections) {
  pages({{"index.html", page(R"js(
    (async () => {
      const result = {label: bridge.label, webdriver: navigator.webdriver === true};
      result.echo = await bridge.invoke("echo", {text: "h\u00e9llo", n: 7});
      // Small bodies are taken on the loop, larger ones on a worker: the same arguments
      // arrive either way, on both sides of the boundary (bodies of 64 KiB and 64 KiB + 1).
      result.sizes = [];
      for (const n of [0, 65000, 65536 - 55, 65536 - 54, 300000]) {
        const args = {"k\u00e9y": -2.5, list: [1, {deep: [true, null]}], text: "x".repeat(n)};
        const echoed = await bridge.invoke("echo", args);
        result.sizes.push(JSON.stringify(echoed.args) === JSON.stringify(args) ? n : "differs at " + n);
      }
      result.raw = await bridge.invoke("raw", new Uint8Array([0, 1, 2, 254, 255]),
                                       {headers: {"X-File-Name": "r%C3%A9sum%C3%A9.pdf"}});
      result.blob = await bridge.invoke("raw", new Blob([new Uint8Array([9, 8])]));
      result.later = await bridge.invoke("later");
      for (const name of ["fail", "missing", "Echo"]) {
        try { await bridge.invoke(name); result[name] = "resolved"; } catch (e) { result[name] = e; }
      }
      await report(result);
    })().catch((e) => report({error: String(e)}));
  )js")}});
  // One window, main, showing index.html by default.
  auto harness = start({{"windows", {{{"label", "main"}}}}});

  auto result = wait_report(*harness, "main", "echo");
  ASSERT_TRUE(result) << "no report from the page";
  EXPECT_EQ((*result)["label"], "main");
  // A normal launch, unlike a WebDriver session, must leave navigator.webdriver false.
  EXPECT_EQ((*result)["webdriver"], false) << "automation must be off in a normal run";
  // echo answers with the arguments it got and the label of the calling window.
  EXPECT_EQ((*result)["echo"], Json({{"args", {{"text", "h\u00e9llo"}, {"n", 7}}}, {"label", "main"}}));
  // Each size appears only if its echoed arguments match exactly; a mismatch shows as "differs at
  // n" in the list.
  EXPECT_EQ((*result)["sizes"], Json({0, 65000, 65536 - 55, 65536 - 54, 300000}));
  // The bytes come back as sent and the header value keeps its percent-encoding.
  EXPECT_EQ((*result)["raw"], Json({{"bytes", {0, 1, 2, 254, 255}}, {"file_name", "r%C3%A9sum%C3%A9.pdf"}}));
  // A Blob body carries no file-name header, so file_name is null.
  EXPECT_EQ((*result)["blob"], Json({{"bytes", {9, 8}}, {"file_name", nullptr}}));
  EXPECT_EQ((*result)["later"], "from a task");
  EXPECT_EQ((*result)["fail"], "deliberate failure");
  EXPECT_EQ((*result)["missing"], "command missing not found");
  // Command names are matched case by case: "Echo" does not find echo.
  EXPECT_EQ((*result)["Echo"], "command Echo not found");

  // The endpoint saw the page's own origin and window, and the raw call's header.
  auto raw = harness->wait_line([](const Json& l) { return l.value("command", "") == "raw"; });
  ASSERT_TRUE(raw);
  EXPECT_EQ((*raw)["origin"], kAppOrigin);
  EXPECT_EQ((*raw)["label"], "main");
  // Header names reach the endpoint in lowercase.
  EXPECT_EQ((*raw)["headers"]["x-file-name"], "r%C3%A9sum%C3%A9.pdf");
}

// The CSP header file applies to index.html: the inline script must not run, while checks.js,
// served from the app origin, does.
TEST_F(GtkShellTest, ServedStatusTypeAndHeadersReachThePage) {
  // The policy allows scripts from the app origin only: the inline script must not run.
  pages({{"index.html", page("report({inline: true});", "<script src=\"/checks.js\"></script>")},
         {"index.html.headers", R"({"Content-Security-Policy": "script-src 'self'"})"},
         {"data.json", R"({"ok": true})"},
         {"checks.js", R"js(
           (async () => {
             const data = await fetch("/data.json");
             const missing = await fetch("/missing.txt");
             let evaluated = "yes";
             try { eval("1"); } catch (e) { evaluated = "refused"; }
             report({checks: {type: data.headers.get("content-type"), body: await data.json(),
                              missing: missing.status, eval: evaluated}});
           })();
         )js"}});
  auto harness = start({{"windows", {{{"label", "main"}}}}});
  auto checks = wait_report(*harness, "main", "checks");
  ASSERT_TRUE(checks);
  // eval is refused because the policy's script-src lacks 'unsafe-eval'; a missing file answers
  // 404 and JSON is served as application/json.
  EXPECT_EQ((*checks)["checks"],
            Json({{"type", "application/json"}, {"body", {{"ok", true}}}, {"missing", 404}, {"eval", "refused"}}));
  // Gives an inline script time to report had it run, before the zero-timeout check.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(harness->wait_line([](const Json& l) { return is_report(l) && l["args"].contains("inline"); }, 0ms));

  // Clearing browsing data is done for a known window and refused for an unknown one.
  EXPECT_EQ((*harness->request({{"op", "clear"}, {"label", "main"}}))["error"], nullptr);
  // clear answers with a null error for a known label and with this message for an unknown one.
  EXPECT_EQ((*harness->request({{"op", "clear"}, {"label", "nope"}}))["error"], "window not found");
}

// Runs one probe script in a frame inside the app page and in a window navigated to the foreign
// server; each reports by plain HTTP to that server, having no bridge to report through.
TEST_F(GtkShellTest, ForeignPagesAndFramesRunNoCommandAndGetNoEvents) {
  HttpServer server;
  const std::string probe = R"js(
    (async () => {
      const where = window.top === window ? "top" : "frame";
      const seen = {bridge: typeof window.__WORKERS__};
      try { seen.parent = typeof window.parent.__WORKERS__; } catch (e) { seen.parent = "blocked"; }
      const attempts = {
        json: {method: "POST", headers: {"content-type": "application/json"}, body: '{"text":"x"}'},
        simple: {method: "POST", body: "x"},
        raw: {method: "POST", headers: {"x-file-name": "f"}, body: new Uint8Array([1])},
      };
      for (const [name, init] of Object.entries(attempts)) {
        try { const r = await fetch("ipc://localhost/echo", init); seen[name] = "read " + r.status + " " + await r.text(); }
        catch (e) { seen[name] = "failed"; }
      }
      if (where === "top") {
        // Posing as the bridge must still bring no event in.
        window.__WORKERS__ = {__deliver: (m) => fetch("/report?trap=" + encodeURIComponent(JSON.stringify(m)))};
      }
      await fetch("/report?" + where + "=" + encodeURIComponent(JSON.stringify(seen)));
    })();
  )js";
  server.add("/probe.js", probe, "text/javascript");
  server.add("/frame.html", "<!doctype html><script src=\"/probe.js\"></script>");
  server.add("/top.html", "<!doctype html><script src=\"/probe.js\"></script>");
  pages({{"index.html", page("bridge.listen('ping', (p) => report({ping: p}));",
                             "<iframe src=\"" + server.origin() + "/frame.html\"></iframe>")},
         {"away.html", page("location.href = '" + server.origin() + "/top.html';")}});
  // The away window leaves for the foreign top page at once, so both probes run without any event
  // from the test.
  auto harness = start({{"windows", {{{"label", "main"}}, {{"label", "away"}, {"route", "away.html"}}}}});

  auto frame = server.wait_request("/report?frame=");
  auto top = server.wait_request("/report?top=");
  ASSERT_TRUE(frame && top);
  for (const auto& target : {*frame, *top}) {
    // Everything after the first '=' is the percent-encoded JSON the probe sent.
    Json seen = Json::parse(percent_decode(target.substr(target.find('=') + 1)));
    EXPECT_EQ(seen["bridge"], "undefined") << target;
    for (const char* attempt : {"json", "simple", "raw"})
      EXPECT_EQ(seen[attempt], "failed") << attempt << " " << target;
  }
  // The frame's parent is the app page on another origin, so reading its property throws and the
  // probe records "blocked".
  EXPECT_EQ(Json::parse(percent_decode(frame->substr(frame->find('=') + 1)))["parent"], "blocked");

  // An event to every window reaches the app page and not the foreign one posing as the bridge.
  ASSERT_TRUE(harness->request({{"op", "emit"}, {"event", "ping"}, {"payload", 1}}));
  ASSERT_TRUE(wait_report(*harness, "main", "ping"));
  // Waits long enough for the trap to fire had the event reached the foreign page, then checks
  // without waiting.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(server.wait_request("/report?trap", 0ms));

  // The foreign requests reached the endpoint and were refused there; no handler ran for them.
  bool refused_foreign = false;
  // Any authority line for the foreign origin that was refused proves the endpoint saw and refused
  // the calls; the app page never calls echo, so any echo line would come from a foreign page.
  for (const auto& line : harness->lines()) {
    if (line.contains("authority") && line["authority"]["origin"] == server.origin())
      refused_foreign = refused_foreign || line["authority"]["allowed"] == false;
    if (line.contains("command")) {
      EXPECT_EQ(line["origin"], kAppOrigin) << line.dump();
    }
    EXPECT_NE(line.value("command", ""), "echo") << line.dump();
  }
  EXPECT_TRUE(refused_foreign);
}

// A foreign page posting huge bodies must be refused without its bodies being read, while the app
// page's commands keep being answered.
TEST_F(GtkShellTest, ForeignFloodIsRefusedUnreadAndBodiesAreCheckedOffTheLoop) {
  // A foreign page in another window posts 256 MB twice while the app page keeps calling a
  // command. (A foreign frame inside the app page shares that page's web process, which
  // stalls while it sends the body: the engine's cost, not the shell's.)
  HttpServer server;
  server.add("/flood.html", R"html(<!doctype html><script>
    (async () => {
      const body = new Uint8Array(256 << 20);
      for (let i = 0; i < 2; i++) {
        try { await fetch("ipc://localhost/echo", {method: "POST", body: body}); } catch (e) {}
      }
      // A command the harness lets any origin call: what reaches it shows what was read.
      try { await fetch("ipc://localhost/unguarded", {method: "POST", body: "secret"}); } catch (e) {}
      await fetch("/flood-done");
    })();
  </script>)html");
  pages({{"index.html", page(R"js(
    (async () => {
      const result = {};
      // Bodies are judged before any command runs: size, byte-order mark, repeated keys.
      try { await bridge.invoke("echo", {text: "x".repeat(17 << 20)}); result.large = "resolved"; }
      catch (e) { result.large = e; }
      for (const [name, body] of [["bom", "\ufeff{}"], ["twice", '{"a":1,"a":2}']]) {
        const r = await fetch("ipc://localhost/echo", {method: "POST", headers: {"content-type": "application/json"}, body});
        result[name] = r.status + " " + await r.json();
      }
      // An event's payload nested far past what any page sends: refused, and the program goes on.
      const deep = '{"event":"x","payload":' + "[".repeat(100000) + "]".repeat(100000) + "}";
      const emitted = await fetch("ipc://localhost/" + encodeURIComponent("plugin:event|emit"),
                                  {method: "POST", headers: {"content-type": "application/json"}, body: deep});
      result.deep = emitted.status + " " + await emitted.json();
      result.fine = await bridge.invoke("echo", {text: "y".repeat(1 << 20)}).then((a) => a.args.text.length);
      await report(result);
      bridge.listen("flood", async () => {
        let slowest = 0, calls = 0;
        bridge.listen("stop", () => report({flood: {slowest, calls}}));
        for (;;) {
          const t = performance.now();
          await bridge.invoke("noop");
          slowest = Math.max(slowest, performance.now() - t);
          calls++;
          await new Promise((r) => setTimeout(r, 10));
        }
      });
      await report({listening: true});
    })().catch((e) => report({large: String(e)}));
  )js")},
         {"away.html", page("bridge.listen('flood', () => { location.href = '" + server.origin() + "/flood.html'; });")}});
  // The away window navigates to the flood page only when the flood event arrives, so the flood
  // starts after the main page has reported and begun listening.
  auto harness = start({{"windows", {{{"label", "main"}}, {{"label", "away"}, {"route", "away.html"}}}}});
  auto result = wait_report(*harness, "main", "large");
  ASSERT_TRUE(result) << "no report from the page";
  // The args hold 17 MiB of text (17 << 20), above the 16 MiB cap, so the call is refused before
  // echo runs.
  EXPECT_EQ((*result)["large"], "the request body is larger than 16 MiB");
  EXPECT_EQ((*result)["bom"], "400 the request body is not valid JSON: it begins with a byte-order mark");
  EXPECT_EQ((*result)["twice"], "400 the request body is not valid JSON: the key \"a\" appears twice in one object");
  EXPECT_EQ((*result)["deep"], "400 the request body is not valid JSON: it nests deeper than 128 levels");
  // A 1 MiB text (1 << 20 = 1048576 characters) is under the cap and round-trips.
  EXPECT_EQ((*result)["fine"], 1 << 20);

  ASSERT_TRUE(wait_report(*harness, "main", "listening"));
  // Sent to every window: main starts its noop loop and away leaves for the flood page.
  ASSERT_TRUE(harness->request({{"op", "emit"}, {"event", "flood"}, {"payload", nullptr}}));
  ASSERT_TRUE(server.wait_request("/flood-done", 120s)) << "the foreign page never finished posting";
  // Stop goes to main only; away is on the foreign page by then.
  ASSERT_TRUE(harness->request({{"op", "emit"}, {"target", "main"}, {"event", "stop"}, {"payload", nullptr}}));
  auto flood = wait_report(*harness, "main", "flood");
  ASSERT_TRUE(flood);
  // The app's calls go on being answered while the flood lasts. How long one waits is the
  // engine's: the windows share one web process, which is busy while it hands over each
  // 256 MB body before the shell's handler runs (the shell itself no longer reads it).
  EXPECT_LT((*flood)["flood"]["slowest"].get<double>(), 60000.0) << flood->dump();
  EXPECT_GT((*flood)["flood"]["calls"].get<int>(), 0) << flood->dump();

  // The foreign posts reached the endpoint and were refused there; echo never ran for them.
  // A foreign call the authority lets through reaches the command layer with its body
  // unread: no bytes, and no arguments.
  int refused = 0;
  std::vector<Json> unguarded;
  for (const auto& line : harness->lines()) {
    if (line.contains("authority") && line["authority"]["origin"] == server.origin() &&
        line["authority"]["command"] == "echo") {
      EXPECT_EQ(line["authority"]["allowed"], false);
      ++refused;
    }
    if (line.value("command", "") == "echo") {
      EXPECT_EQ(line["origin"], kAppOrigin);
    }
    if (line.value("command", "") == "unguarded") unguarded.push_back(line);
  }
  // The flood page posts to echo twice, so exactly two refusals are expected.
  EXPECT_EQ(refused, 2);
  ASSERT_EQ(unguarded.size(), 1u);
  for (const Json& line : unguarded) {
    EXPECT_EQ(line["origin"], server.origin()) << line.dump();
    // value() falls back to empty, so a line without raw or args counts as having read nothing.
    EXPECT_EQ(line.value("raw", Json::array()), Json::array()) << line.dump();
    EXPECT_EQ(line.value("args", Json::object()), Json::object()) << line.dump();
  }
}

// Two windows load the same page; both must report listening before any event is sent, or an early
// event could arrive before its listener exists.
TEST_F(GtkShellTest, EventsReachEveryWindowOrOneLabelAndStorageIsShared) {
  pages({{"index.html", page(R"js(
    bridge.listen("ping", (payload, event) => {
      report({got: event, payload: payload});
      if (payload === "relay") { bridge.emit("pong", "from " + bridge.label); localStorage.setItem("shared", "v1"); }
      if (payload === "read") report({read: localStorage.getItem("shared")});
    });
    bridge.listen("pong", (payload) => report({pong: payload}));
    const unlisten = bridge.listen("gone", () => report({gone: true}));
    unlisten();
    window.addEventListener("storage", (e) => { if (e.key === "shared") report({storage: e.newValue}); });
    report({listening: true});
  )js")}});
  auto harness = start({{"windows", {{{"label", "a"}}, {{"label", "b"}}}}});
  ASSERT_TRUE(wait_report(*harness, "a", "listening"));
  ASSERT_TRUE(wait_report(*harness, "b", "listening"));

  // A payload that would break out of a script if it were spliced in as text.
  Json tricky = {{"text", "</script>\"'\\\u2028`${x}`"}, {"list", {1, nullptr, true}}};
  ASSERT_TRUE(harness->request({{"op", "emit"}, {"event", "ping"}, {"payload", tricky}}));
  for (const char* label : {"a", "b"}) {
    auto got = wait_report(*harness, label, "got");
    ASSERT_TRUE(got) << label;
    EXPECT_EQ((*got)["payload"], tricky) << label;
  }

  ASSERT_TRUE(harness->request({{"op", "emit"}, {"target", "b"}, {"event", "ping"}, {"payload", 2}}));
  // Only b listens and receives this payload, so the first report carrying 2 must be b's.
  auto to_b = harness->wait_line([](const Json& l) { return is_report(l) && l["args"].value("payload", Json()) == 2; });
  ASSERT_TRUE(to_b);
  EXPECT_EQ((*to_b)["label"], "b");

  // A page's own emit reaches every window, the sender included; local storage is shared.
  ASSERT_TRUE(harness->request({{"op", "emit"}, {"target", "a"}, {"event", "ping"}, {"payload", "relay"}}));
  for (const char* label : {"a", "b"}) {
    auto pong = wait_report(*harness, label, "pong");
    ASSERT_TRUE(pong) << label;
    EXPECT_EQ((*pong)["pong"], "from a");
  }
  auto storage = wait_report(*harness, "b", "storage");
  ASSERT_TRUE(storage);
  EXPECT_EQ((*storage)["storage"], "v1");

  // A clear answers once the engine has cleared, so a page told of it right after reads nothing.
  // One read, at once: reads repeated until one finds nothing would pass a clear that answers
  // before the engine has finished too.
  ASSERT_EQ((*harness->request({{"op", "clear"}, {"label", "a"}}))["error"], nullptr);
  ASSERT_TRUE(harness->request({{"op", "emit"}, {"target", "b"}, {"event", "ping"}, {"payload", "read"}}));
  auto read = wait_report(*harness, "b", "read");
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["read"], nullptr);

  // gone was unlistened before any event, so no window may report it; the sleep gives a stray
  // handler time to run.
  ASSERT_TRUE(harness->request({{"op", "emit"}, {"event", "gone"}, {"payload", 0}}));
  std::this_thread::sleep_for(500ms);
  for (const auto& line : harness->lines()) {
    if (!is_report(line)) continue;
    EXPECT_FALSE(line["args"].contains("gone")) << "an unlistened handler ran";
    // Every report with payload 2 must come from b, showing the targeted emit reached no other
    // window.
    if (line["args"].value("payload", Json()) == 2) {
      EXPECT_EQ(line["label"], "b");
    }
  }
}

TEST_F(GtkShellTest, SecondLaunchHandsItsLinkToTheRunningInstance) {
  pages({{"index.html", page("")}});
  // The first instance starts with a link argument and registers the workers scheme; its ready
  // line lists the link among startup_urls.
  auto first = start({{"windows", {{{"label", "main"}}}}, {"register_scheme", "workers"}}, {"workers://worker/7"});
  EXPECT_EQ(ready_["startup_urls"], Json({"workers://worker/7"}));

  // The second launch needs no display: it hands over before opening one.
  Child second({harness_path().string(), "--flag", "workers://channel/42"}, env(false));
  // Exit 0 means the second launch handed its arguments over and ended.
  EXPECT_EQ(second.wait_exit(30s), 0);
  auto handed = first->wait_line([](const Json& l) { return l.contains("second_instance"); });
  ASSERT_TRUE(handed);
  EXPECT_EQ((*handed)["second_instance"]["argv"], Json({harness_path().string(), "--flag", "workers://channel/42"}));
  EXPECT_EQ((*handed)["second_instance"]["cwd"], std::filesystem::current_path().string());
  // The second launch printed nothing, so it never got to the point of running as an instance.
  EXPECT_TRUE(second.lines().empty()) << "the second launch ran on its own";
  for (const auto& line : first->lines()) EXPECT_FALSE(line.contains("new_urls")) << "the link arrived twice";

  // The scheme was registered with the desktop: gio resolves it to our entry.
  auto registered = first->wait_line([](const Json& l) { return l.contains("registered"); });
  ASSERT_TRUE(registered);
  EXPECT_EQ((*registered)["registered"], true) << registered->dump();
  std::string desktop_id = std::string(kIdentifier) + "-workers.desktop";
  std::ifstream entry(dir_ / "data" / "applications" / desktop_id);
  std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("MimeType=x-scheme-handler/workers;"), std::string::npos) << text;
  EXPECT_NE(text.find("Exec=" + harness_path().string() + " %u"), std::string::npos) << text;
  std::string on_desktop;
  // Single-quotes each variable into a shell prefix so gio reads the same folders the harness
  // wrote its entry to.
  for (const auto& [name, value] : env(false)) on_desktop += name + "='" + value + "' ";
  std::string gio = run(on_desktop + "gio mime x-scheme-handler/workers 2>&1");
  // gio prints typographic quotes around the scheme type, and the match includes them.
  EXPECT_NE(gio.find("Default application for “x-scheme-handler/workers”: " + desktop_id), std::string::npos) << gio;
}

// The desktop cannot start a program from a folder whose path holds a "%": the registration
// says so and leaves no entry behind for the desktop to ignore.
TEST_F(GtkShellTest, SchemeRegistrationFromAPercentFolderFailsWithItsReason) {
  pages({{"index.html", page("")}});
  // The "%" in this folder name is what the registration must refuse.
  const auto program = dir_ / "100% tools" / "harness";
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file(harness_path(), program);
  auto harness = start({{"windows", {{{"label", "main"}}}}, {"register_scheme", "workers"}}, {}, program);
  auto registered = harness->wait_line([](const Json& l) { return l.contains("registered"); });
  ASSERT_TRUE(registered);
  EXPECT_EQ((*registered)["registered"], false);
  EXPECT_EQ((*registered)["error"],
            "the desktop cannot start a program whose path holds a \"%\": " + program.string());
  // The refused registration leaves no desktop entry in the data folder.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "applications" / (std::string(kIdentifier) + "-workers.desktop")));
}

// Peers that connect to the instance socket and never write must not block page content or a real
// second launch.
TEST_F(GtkShellTest, StalledLaunchConnectionsStarveNeitherContentNorARealLaunch) {
  pages({{"index.html", page("bridge.listen('fetch', async () => report({fetched: await (await fetch('/constant')).text()}));"
                             "report({listening: true});")}});
  auto first = start({{"windows", {{{"label", "main"}}}}});
  ASSERT_TRUE(wait_report(*first, "main", "listening"));

  // 300 peers that connect and never send a byte.
  const auto socket_path = dir_ / "run" / kIdentifier / "instance.sock";
  std::vector<int> stalled;
  for (int i = 0; i < 300; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zero-initialised and strncpy copies at most size − 1 bytes, so the path always ends
    // in a zero byte.
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) stalled.push_back(fd);
    else close(fd);
  }
  EXPECT_EQ(stalled.size(), 300u);

  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(first->request({{"op", "emit"}, {"event", "fetch"}, {"payload", nullptr}}));
  auto fetched = wait_report(*first, "main", "fetched", 10s);
  ASSERT_TRUE(fetched) << "app content was not served while launches stalled";
  EXPECT_EQ((*fetched)["fetched"], "ok");
  // The page's fetch must finish in under 3 s while all 300 peers hold their connections open.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);

  // The link's scheme is in capitals; the handed argv keeps it exactly as given.
  Child second({harness_path().string(), "WORKERS://channel/42"}, env(false));
  EXPECT_EQ(second.wait_exit(20s), 0);
  auto handed = first->wait_line([](const Json& l) { return l.contains("second_instance"); }, 5s);
  ASSERT_TRUE(handed);
  EXPECT_EQ((*handed)["second_instance"]["argv"][1], "WORKERS://channel/42");
  // The stalled peers are closed only after the real launch got through.
  for (int fd : stalled) close(fd);
}

TEST_F(GtkShellTest, CloseRequestsCanBeRefusedAndExitsCarryTheirCode) {
  pages({{"index.html", page("")}});
  // The harness is told to refuse close requests for main only.
  auto harness = start({{"windows", {{{"label", "main"}}, {{"label", "other"}}}}, {"refuse_close", {"main"}}});

  auto close_requested = [&](const char* label) {
    return harness->wait_line([label](const Json& l) {
      return l.contains("window_event") && l["window_event"]["label"] == label &&
             l["window_event"]["kind"] == "close_requested";
    });
  };
  request_close(handle("main"));
  ASSERT_TRUE(close_requested("main"));
  request_close(handle("other"));
  ASSERT_TRUE(close_requested("other"));
  // The registry is read off the main thread: wait for the close to go through there.
  Json other_state;
  // Polls up to 100 × 50 ms = 5 s for other to be gone from the registry.
  for (int i = 0; i < 100; ++i) {
    other_state = harness->request({{"op", "state"}, {"label", "other"}}).value_or(Json::object());
    if (other_state["exists"] == false) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(other_state["exists"], false);
  auto main_state = harness->request({{"op", "state"}, {"label", "main"}});
  ASSERT_TRUE(main_state);
  EXPECT_EQ((*main_state)["exists"], true);
  EXPECT_EQ((*main_state)["visible"], true);

  // An exit request without a code goes to the run-event handler, which refuses it here.
  ASSERT_TRUE(harness->request({{"op", "exit"}}));
  ASSERT_TRUE(harness->wait_line([](const Json& l) { return l.contains("exit_requested"); }));
  // The state request is still answered, so the refused exit left the program running.
  ASSERT_TRUE(harness->request({{"op", "state"}}));

  ASSERT_TRUE(harness->request({{"op", "exit"}, {"code", 3}}));
  EXPECT_TRUE(harness->wait_line([](const Json& l) { return l.value("exit", -1) == 3; }));
  // An exit with a code ends the process with that same code.
  EXPECT_EQ(harness->wait_exit(), 3);
}

// An exit gives each page its moment: the exit goes ahead once the page has stored what it
// holds, long before the cap, and what it stored is there at the next start in the same home.
// A window whose page was never loaded holds nothing and is not waited for.
TEST_F(GtkShellTest, AnExitWaitsUntilThePagesHaveStoredWhatTheyHold) {
  // The page stores 200000 characters plus " TAIL" only 300 ms after the before-exit event, so the
  // exit must wait for the handler's promise.
  pages({{"index.html", page(R"js(
    if (location.hash === "#read") {
      const kept = localStorage.getItem("draft") || "";
      report({kept: {length: kept.length, end: kept.slice(-5)}});
    } else {
      bridge.listen("workers://before-exit", () => new Promise((resolve) => setTimeout(() => {
        localStorage.setItem("draft", "x".repeat(200000) + " TAIL");
        resolve();
      }, 300)));
      report({listening: true});
    }
  )js")}});
  // The unused window never loads a page; with a 60 s cap, the 20 s wait below fails an exit that
  // waited for it or ran to the cap.
  auto harness = start({{"windows", {{{"label", "main"}}, {{"label", "unused"}, {"load_page", false}, {"visible", false}}}},
                        {"before_exit_cap_ms", 60000}});
  ASSERT_TRUE(wait_report(*harness, "main", "listening"));
  ASSERT_TRUE(harness->request({{"op", "exit"}, {"code", 5}}));
  EXPECT_EQ(harness->wait_exit(20s), 5) << "the exit waited for more than the page";

  // Started again in the same folder, so the same home and storage; the #read route makes the page
  // report what it finds.
  auto again = start({{"windows", {{{"label", "main"}, {"route", "index.html#read"}}}}});
  auto kept = wait_report(*again, "main", "kept");
  ASSERT_TRUE(kept);
  // 200000 + 5 characters: the whole draft survived the exit.
  EXPECT_EQ((*kept)["kept"], Json({{"length", 200005}, {"end", " TAIL"}}));
}

// A page that never answers (its handler busy for good) holds the exit no longer than the cap,
// and a program whose windows hold no page does not wait at all.
TEST_F(GtkShellTest, AnExitWaitsForAPageThatNeverAnswersNoLongerThanTheCapAndForNoPageNotAtAll) {
  pages({{"index.html", page(R"js(
    bridge.listen("workers://before-exit", () => { for (;;) {} });
    report({listening: true});
  )js")}});
  // No cap is set here, so the exit must end within 10 s on the harness's own cap.
  auto stuck = start({{"windows", {{{"label", "main"}}}}});
  ASSERT_TRUE(wait_report(*stuck, "main", "listening"));
  ASSERT_TRUE(stuck->request({{"op", "exit"}, {"code", 4}}));
  EXPECT_EQ(stuck->wait_exit(10s), 4) << "the exit waited past its cap";
  // The busy page's web process would outlive the program until the engine's watchdog ends it.
  ::kill(-stuck->pid(), SIGKILL);

  // Even with a 60 s cap, a program whose only window has no page must exit within 10 s.
  auto empty = start({{"windows", {{{"label", "main"}, {"load_page", false}, {"visible", false}}}},
                      {"before_exit_cap_ms", 60000}});
  ASSERT_TRUE(empty->request({{"op", "exit"}, {"code", 0}}));
  EXPECT_EQ(empty->wait_exit(10s), 0) << "the exit waited with no page to wait for";
}

TEST_F(GtkShellTest, WindowOptionsGeometryMonitorsAndFolders) {
  pages({{"index.html", page("")}});
  // The download folder is named relative to $HOME, which the folder check below expects to be
  // dir_/home.
  write_file(dir_ / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  auto harness = start({{"windows",
                         {{{"label", "main"}, {"width", 640}, {"height", 480}},
                          {{"label", "palette"},
                           {"width", 300},
                           {"height", 200},
                           {"visible", false},
                           {"decorations", false},
                           {"always_on_top", true},
                           {"skip_taskbar", true},
                           {"transparent", true},
                           {"resizable", false},
                           {"focused", false},
                           {"shadow", false},
                           {"all_workspaces", true}},
                          {{"label", "sized"}, {"width", 600}, {"height", 450}, {"min_size", {500, 400}}}}}});

  auto monitors = harness->request({{"op", "monitors"}});
  ASSERT_TRUE(monitors);
  ASSERT_EQ((*monitors)["monitors"].size(), 1u);
  const Json& monitor = (*monitors)["monitors"][0];
  EXPECT_EQ(monitor["size"], Json({1280, 1024}));
  EXPECT_EQ(monitor["scale"], 1.0);
  EXPECT_EQ(monitor["work_area"], Json({0, 0, 1280, 1024}));
  EXPECT_EQ((*monitors)["primary"], monitor["name"]);
  // The pointer is moved outside the program, and monitors must report where it now is.
  x_tool("xdotool mousemove 123 456");
  EXPECT_EQ((*harness->request({{"op", "monitors"}}))["cursor"], Json({123, 456}));

  // Poll: the X server applies moves and resizes asynchronously.
  auto state_until = [&](const std::string& label, const std::string& key, const Json& want) {
    Json state;
    for (int i = 0; i < 100; ++i) {
      state = harness->request({{"op", "state"}, {"label", label}}).value_or(Json::object());
      if (state.value(key, Json()) == want) break;
      std::this_thread::sleep_for(50ms);
    }
    return state;
  };
  // Centred on the 1280 × 1024 work area: (1280 − 640) / 2 = 320 and (1024 − 480) / 2 = 272.
  Json main_state = state_until("main", "position", Json({320, 272}));  // centred on the work area
  EXPECT_EQ(main_state["size"], Json({640, 480}));
  EXPECT_EQ(main_state["visible"], true);
  EXPECT_EQ(main_state["monitor"], monitor["name"]);
  harness->request({{"op", "move"}, {"label", "main"}, {"x", 100}, {"y", 50}});
  EXPECT_EQ(state_until("main", "position", Json({100, 50}))["position"], Json({100, 50}));
  auto window_event = [&](const std::string& label, const std::string& kind, const Json& want) {
    return harness->wait_line([&](const Json& l) {
      if (!l.contains("window_event")) return false;
      const Json& e = l["window_event"];
      return e["label"] == label && e["kind"] == kind && (kind == "moved" ? e["position"] : e["focused"]) == want;
    });
  };
  EXPECT_TRUE(window_event("main", "moved", Json({100, 50})));
  // main is created focused, so a focus event must have been sent for it.
  EXPECT_TRUE(window_event("main", "focused", true)) << "a window made focused got no focus event";
  harness->request({{"op", "resize"}, {"label", "main"}, {"width", 500}, {"height", 300}});
  EXPECT_EQ(state_until("main", "size", Json({500, 300}))["size"], Json({500, 300}));
  harness->request({{"op", "center"}, {"label", "main"}});
  // After the resize to 500 × 300, centring gives (1280 − 500) / 2 = 390 and (1024 − 300) / 2 =
  // 362.
  EXPECT_EQ(state_until("main", "position", Json({390, 362}))["position"], Json({390, 362}));

  EXPECT_EQ(state_until("palette", "visible", false)["visible"], false);
  harness->request({{"op", "show"}, {"label", "palette"}});
  EXPECT_EQ(state_until("palette", "visible", true)["visible"], true);
  char id[32];
  // xprop and xwininfo take the X window id in hex.
  std::snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(handle("palette")));
  std::string props = x_tool(std::string("xprop -id ") + id);
  EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
  // Motif hints with flags 0x2 set the decorations field, and a decorations value of 0 asks for
  // none.
  EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << props;
  // Depth 32 means the window's visual has an alpha channel.
  EXPECT_NE(x_tool(std::string("xwininfo -id ") + id).find("Depth: 32"), std::string::npos) << "not transparent";
  // On every virtual desktop.
  EXPECT_NE(props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_STICKY"), std::string::npos) << props;
  std::snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(handle("main")));
  EXPECT_EQ(x_tool(std::string("xprop -id ") + id).find("_NET_WM_STATE_STICKY"), std::string::npos)
      << "only windows that ask for it";
  std::snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(handle("palette")));
  harness->request({{"op", "hide"}, {"label", "palette"}});
  EXPECT_EQ(state_until("palette", "visible", false)["visible"], false);

  std::snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(handle("sized")));
  // min_size reaches the window manager as the window's minimum size hint.
  EXPECT_NE(x_tool(std::string("xprop -id ") + id + " WM_NORMAL_HINTS").find("minimum size: 500 by 400"),
            std::string::npos);

  auto folders = harness->request({{"op", "folders"}});
  ASSERT_TRUE(folders);
  EXPECT_EQ((*folders)["data"], (dir_ / "data" / kIdentifier).string());
  EXPECT_EQ((*folders)["downloads"], (dir_ / "home" / "Fetched").string());
  // The resources folder is the one that holds the program.
  EXPECT_EQ((*folders)["resources"], harness_path().parent_path().string());
}

TEST_F(GtkShellTest, TheDocksQueriesSendNothingToTheXServer) {
  // What the pointer watcher asks every 80 ms of an undecorated window, shown: answered
  // from what GDK and the shell already hold. Only the pointer needs the server.
  pages({{"index.html", page("")}});
  auto harness = start({{"windows",
                         {{{"label", "dock"},
                           {"width", 80},
                           {"height", 320},
                           {"decorations", false},
                           {"focused", false},
                           {"all_workspaces", true}}}}});
  // Waits until the dock is shown and on a monitor, so the counts below cover only the steady
  // queries.
  for (int i = 0; i < 100; ++i) {
    auto state = harness->request({{"op", "state"}, {"label", "dock"}});
    if (state && state->value("visible", false) && state->contains("monitor")) break;
    std::this_thread::sleep_for(50ms);
  }
  harness->request({{"op", "move"}, {"label", "dock"}, {"x", 1000}, {"y", 300}});
  ASSERT_TRUE(harness->wait_line([](const Json& l) {
    return l.contains("window_event") && l["window_event"]["position"] == Json({1000, 300});
  }));
  auto counted = harness->request({{"op", "x_requests"}, {"label", "dock"}});
  ASSERT_TRUE(counted && counted->contains("queries")) << (counted ? counted->dump() : "no answer");
  // No query reached the X server for the dock's state, and the pointer needed at most one
  // request.
  EXPECT_EQ((*counted)["queries"], 0) << counted->dump();
  EXPECT_LE((*counted)["pointer"], 1) << counted->dump();
  auto state = harness->request({{"op", "state"}, {"label", "dock"}});
  EXPECT_EQ((*state)["position"], Json({1000, 300})) << "the position GDK keeps is the window's";
  EXPECT_EQ((*state)["size"], Json({80, 320}));

  // A panel's window manager rewrites the work area: the monitors are read afresh, once.
  x_tool("xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA 0,0,1280,990");
  bool reread = false;
  for (int i = 0; i < 100 && !reread; ++i) {
    auto cold = harness->request({{"op", "x_requests"}, {"label", "dock"}, {"cold", true}});
    reread = cold && cold->value("queries", 0) > 0;
    if (!reread) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(reread) << "the monitors were not read again after the work area changed";
  // After that one re-read, a new count finds no query: the monitors are cached again.
  EXPECT_EQ((*harness->request({{"op", "x_requests"}, {"label", "dock"}, {"cold", true}}))["queries"], 0);
}

TEST_F(GtkShellTest, DraggingMovesTheWindowWithThePressedPointer) {
  pages({{"index.html", page(R"js(
    document.addEventListener("mousedown", () => {
      bridge.invoke("plugin:window|start_dragging").then(() => report({dragging: true}), (e) => report({dragging: e}));
    });
    report({loaded: true});
  )js", "<div style=\"width:100vw;height:100vh\"></div>")}});
  auto harness = start({{"windows", {{{"label", "main"}, {"width", 400}, {"height", 300}}}}});
  ASSERT_TRUE(wait_report(*harness, "main", "loaded"));
  Json before = Json::object();
  // The 400 × 300 window is centred at (1280 − 400) / 2 = 440 and (1024 − 300) / 2 = 362.
  for (int i = 0; i < 100 && before.value("position", Json()) != Json({440, 362}); ++i) {
    before = harness->request({{"op", "state"}}).value_or(Json::object());
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(before["position"], Json({440, 362}));

  // The press at 640, 512 lands inside the window, whose page starts the drag on mousedown.
  x_tool("xdotool mousemove 640 512 mousedown 1");
  auto dragging = wait_report(*harness, "main", "dragging");
  ASSERT_TRUE(dragging);
  ASSERT_EQ((*dragging)["dragging"], true);
  // Lets each pointer step reach the shell before the next one.
  std::this_thread::sleep_for(200ms);
  x_tool("xdotool mousemove 700 552");
  std::this_thread::sleep_for(200ms);
  x_tool("xdotool mousemove 740 592 mouseup 1");
  Json after = Json::object();
  // The pointer moved from 640, 512 to 740, 592, a shift of 100, 80, so the window should end at
  // 540, 442.
  for (int i = 0; i < 100 && after.value("position", Json()) != Json({540, 442}); ++i) {
    after = harness->request({{"op", "state"}}).value_or(Json::object());
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(after["position"], Json({540, 442}));
}

TEST_F(GtkShellTest, NavigationHandlerSeesMainFrameLoadsAndCanRefuse) {
  // sessionStorage marks the first load so the navigation is tried once; the report after 1500 ms
  // shows where the page ended up.
  pages({{"index.html", page(R"js(
           if (!sessionStorage.getItem("tried")) {
             sessionStorage.setItem("tried", "1");
             setTimeout(() => { location.href = "/blocked.html?x=1"; }, 100);
             setTimeout(() => report({still: location.pathname}), 1500);
           }
         )js",
                             "<iframe src=\"/framed.html\"></iframe>")},
         {"blocked.html", page("report({reached: true});")},
         {"framed.html", "<!doctype html><p>frame</p>"}});
  auto harness = start({{"windows", {{{"label", "main"}, {"refuse_navigation", "blocked"}}}}});

  auto still = wait_report(*harness, "main", "still");
  ASSERT_TRUE(still);
  EXPECT_EQ((*still)["still"], "/index.html");
  bool refused = false;
  for (const auto& line : harness->lines()) {
    EXPECT_FALSE(is_report(line) && line["args"].contains("reached")) << "the refused page loaded";
    if (!line.contains("navigation")) continue;
    std::string url = line["navigation"]["url"];
    EXPECT_EQ(url.find("framed.html"), std::string::npos) << "a frame reached the window's handler";
    // Only the line for this exact URL decides refused, so a frame's load or another URL cannot
    // set it.
    if (url == std::string(kAppOrigin) + "/blocked.html?x=1") refused = line["navigation"]["allowed"] == false;
  }
  EXPECT_TRUE(refused);
}

TEST_F(GtkShellTest, RestartReleasesTheGuardBeforeTheNewInstanceStarts) {
  pages({{"index.html", page("")}});
  auto harness = start({{"windows", {{{"label", "main"}}}}});
  int first_pid = ready_["pid"];
  ASSERT_TRUE(harness->request({{"op", "restart"}}));
  EXPECT_EQ(harness->wait_exit(), 0);
  // The new instance writes to the same output; it got the guard, so it runs instead of handing over.
  auto again = harness->wait_line([&](const Json& l) { return l.contains("ready") && l["pid"] != first_pid; });
  ASSERT_TRUE(again);
  // The new instance is not the process the Child object started, so it is ended by its pid.
  kill((*again)["pid"].get<int>(), SIGKILL);
}

TEST_F(GtkShellTest, WebDriverRunsScriptInWindowMain) {
  pages({{"index.html", page("document.title = 'main page';", "<p id=\"greeting\">served</p>")}});
  // Writes the config itself because the WebDriver session launches the harness on its own rather
  // than through start().
  write_file(
      dir_ / "config.json",
      Json({{"identifier", kIdentifier}, {"pages", (dir_ / "pages").string()}, {"windows", {{{"label", "main"}}}}})
          .dump());
  WebDriverSession session(harness_path().string(), {}, env());
  ASSERT_TRUE(session.started()) << session.error();
  // Window main is found among the session's handles by its bridge label.
  ASSERT_TRUE(session.switch_to("main")) << session.error();
  // Under a WebDriver session navigator.webdriver is true, unlike the normal run checked above.
  EXPECT_EQ(session.execute("return [document.title, document.getElementById('greeting').textContent, location.href, "
                            "navigator.webdriver]"),
            Json({"main page", "served", "workers-app://localhost/index.html", true}));
}

}  // namespace
}  // namespace gtk_test
