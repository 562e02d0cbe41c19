// The real program's window main, driven through WebDriver: where its navigations go. Links
// the engine cannot load and loads that fail leave the interface in place; app routes are
// handed to the interface; a foreign page loads in place but reaches no command.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "desktop.h"
#include "webdriver.h"

namespace e2e {
namespace {

using gtk_test::kInvoke;

using gtk_test::WebDriverSession;

// What the page is: where it is, whether it is the same document (its marker survived), whether
// it has the bridge, and the route changes it was told of.
constexpr const char* kPageState = R"JS(
  return [location.origin + location.pathname, window.__marker || null, !!window.__WORKERS__, window.__seen || null];
)JS";

constexpr const char* kPrepare = R"JS(
  window.__marker = arguments[0];
  window.__seen = [];
  if (!window.__listening) {
    window.__listening = true;
    window.__WORKERS__.listen("workers://web-navigation", (payload, event) => window.__seen.push([event, payload]));
  }
)JS";

// A page that tries to take the pending deep link as a simple request (no preflight), which
// does reach the command endpoint, then tells the test it is done.
std::string foreign_page(const std::string& report_origin) {
  return R"(<!doctype html><html><body><p>elsewhere</p><script>
    fetch("ipc://localhost/take_pending_deep_link", {method: "POST", mode: "no-cors"})
      .catch(() => {})
      .then(() => fetch(")" + report_origin + R"(/report?done=" + (window.__WORKERS__ ? "bridge" : "none")));
  </script></body></html>)";
}

TEST(Navigation, MainKeepsTheInterfaceExceptForForeignPagesThatLoadInPlace) {
  gtk_test::TempDir dir;
  gtk_test::Xvfb x;
  auto env = gtk_test::session_env(dir, x.display());
  // The system's mail program, as far as the desktop knows: it notes the links it is given.
  const auto opened = dir / "opened.txt";
  gtk_test::write_file(dir / "mail.sh", "#!/bin/sh\necho \"$1\" >> '" + opened.string() + "'\n");
  std::filesystem::permissions(dir / "mail.sh", std::filesystem::perms::owner_all);
  gtk_test::write_file(dir / "data" / "applications" / "test-mail.desktop",
                       "[Desktop Entry]\nType=Application\nName=Mail\nExec=" + (dir / "mail.sh").string() +
                           " %u\nMimeType=x-scheme-handler/mailto;x-scheme-handler/tel;\n");
  gtk_test::write_file(dir / "config" / "mimeapps.list",
                       "[Default Applications]\nx-scheme-handler/mailto=test-mail.desktop\n"
                       "x-scheme-handler/tel=test-mail.desktop\n");
  WebDriverSession session(PROGRAM_PATH, {}, env);
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.switch_to("main")) << session.error();
  const Json app_page = "workers-app://localhost/index.html";
  ASSERT_EQ(session.execute(kPageState)[0], app_page);

  struct Case {
    std::string url;
    std::optional<std::string> reported;
  };
  // A label longer than 63 characters fails name resolution inside the resolver, before any
  // query leaves the machine.
  const std::string unresolvable = "http://" + std::string(64, 'a') + ".invalid/";
  const Case cases[] = {
      {"mailto:a@b.c", std::nullopt},
      {"tel:1", std::nullopt},
      {unresolvable, std::nullopt},
      {"http://127.0.0.1:" + std::to_string(gtk_test::free_port()) + "/", std::nullopt},  // refused
      {"/drive?tab=2", "/drive?tab=2"},
      {"workers-app://other/", std::nullopt},  // our scheme, not our origin
  };
  for (const auto& c : cases) {
    session.execute(kPrepare, Json::array({c.url}));
    session.execute("location.href = arguments[0];", Json::array({c.url}));
    // Long enough for a failed load to have put the engine's error page in place.
    std::this_thread::sleep_for(1500ms);
    Json seen = Json::array();
    if (c.reported) seen.push_back(Json::array({"workers://web-navigation", *c.reported}));
    EXPECT_EQ(session.execute(kPageState), Json::array({app_page, c.url, true, seen})) << c.url;
  }

  // A mail link the user clicks goes to the system's mail program; the script's mail and
  // phone links above went nowhere.
  session.execute(R"JS(
    const a = document.createElement("a");
    a.id = "mail-link";
    a.href = "mailto:a@b.c";
    a.textContent = "mail";
    a.style.cssText = "position:fixed;inset:0;z-index:2147483647;display:block;background:#fff";
    document.body.appendChild(a);
  )JS");
  ASSERT_TRUE(session.click("#mail-link")) << session.error();
  EXPECT_TRUE(eventually([&] { return read_text(opened) == "mailto:a@b.c\n"; }, 10s)) << read_text(opened);
  EXPECT_EQ(session.execute(kPageState)[0], app_page);

  // A link waits to be taken; a foreign page must not be able to take it. The interface in
  // main takes every link it is told of, so main shows the foreign page before the link comes.
  gtk_test::HttpServer server;
  server.add("/page.html", foreign_page(server.origin()));
  session.execute("location.href = arguments[0];", Json::array({server.origin() + "/page.html"}));
  auto report = server.wait_request("/report");
  ASSERT_TRUE(report) << "the foreign page did not load in place";
  EXPECT_EQ(*report, "/report?done=none") << "a foreign page got the bridge";
  gtk_test::Child second({PROGRAM_PATH, "workers://channel/7"}, env);
  ASSERT_EQ(second.wait_exit(30s), 0);
  auto reports = [&] {
    int n = 0;
    for (const auto& r : server.requests()) n += r.rfind("/report", 0) == 0;
    return n;
  };
  session.execute("location.reload();");
  ASSERT_TRUE(eventually([&] { return reports() == 2; }, 10s)) << "the foreign page did not load again";
  EXPECT_EQ(session.execute(kPageState), Json::array({server.origin() + "/page.html", nullptr, false, nullptr}));

  ASSERT_TRUE(session.switch_to("palette")) << session.error();
  EXPECT_EQ(session.execute_async(kInvoke, Json::array({"take_pending_deep_link", Json::object()})),
            Json({{"ok", "workers://channel/7"}}))
      << "the foreign page's command ran";
}

}  // namespace
}  // namespace e2e
