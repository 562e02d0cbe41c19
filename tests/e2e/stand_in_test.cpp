// The real program's test-build hook for stand-in services: named in the environment, they
// reach every window's page and its content-security policy; unnamed, the policy keeps the
// pages off loopback ports other than the backend's.
#include <gtest/gtest.h>

#include "desktop.h"
#include "http_server.h"
#include "webdriver.h"

namespace e2e {
namespace {

using workers::testing::ScriptedHttpServer;

constexpr const char* kFetch = R"JS(
  const done = arguments[arguments.length - 1];
  fetch(arguments[0]).then((r) => r.text()).then((t) => done("answered " + t), (e) => done("refused"));
)JS";

TEST(StandInServices, ReachThePagesAndTheirPolicyOnlyWhenNamed) {
  ScriptedHttpServer api;
  api.answer("/ping", {200, {{"Access-Control-Allow-Origin", "*"}, {"Content-Type", "text/plain"}}, "pong"});
  const Json services = {{"apiBaseUrl", api.origin()}};
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "not named");
    gtk_test::TempDir dir;
    gtk_test::Xvfb x;
    auto env = gtk_test::session_env(dir, x.display());
    if (named) env["WORKERS_TEST_SERVICES"] = services.dump();
    gtk_test::WebDriverSession session(PROGRAM_PATH, {}, env);
    ASSERT_TRUE(session.started()) << session.error();
    for (const char* label : {"main", "palette"}) {
      ASSERT_TRUE(session.switch_to(label)) << session.error();
      EXPECT_EQ(session.execute("return window.__WORKERS__.testServices ?? null"), named ? services : Json(nullptr));
    }
    EXPECT_EQ(session.execute_async(kFetch, Json::array({api.url("/ping")})), named ? "answered pong" : "refused");
  }
  EXPECT_EQ(api.request_count(), 1u);
}

}  // namespace
}  // namespace e2e
