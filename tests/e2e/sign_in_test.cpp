// The real program's browser sign-in and session refresh: a browser coming back to the
// callback listener reaches window main's page, and a refresh goes through the program to
// an auth service of the test's own.
#include <gtest/gtest.h>

#include "auth_refresh/oauth_listener.h"
#include "auth_refresh/refresh.h"
#include "desktop.h"
#include "http_server.h"
#include "raw_client.h"
#include "webdriver.h"

namespace e2e {
namespace {

using gtk_test::kInvoke;

using workers::testing::listening_on;
using workers::testing::raw_exchange;
using workers::testing::ScriptedHttpServer;


constexpr const char* kRecordLinks = R"JS(
  window.__links = [];
  window.__WORKERS__.listen("workers://deep-link", (payload) => window.__links.push(payload));
)JS";

class SignIn : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env(const std::string& auth_origin = "") const {
    auto e = gtk_test::session_env(dir_, x_.display());
    e["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    if (!auth_origin.empty()) e[workers::auth_refresh::kTestAuthOriginVariable] = auth_origin;
    return e;
  }

  std::optional<XWindow> main_window() const { return main_window_on(x_.display()); }
  bool main_viewable() const {
    auto w = main_window();
    return w && w->viewable;
  }

  gtk_test::TempDir dir_;
  gtk_test::Xvfb x_;
  SessionBus bus_;
};

TEST_F(SignIn, TheBrowsersCallbackReachesTheMainPageAndTheListenerEnds) {
  if (listening_on(workers::auth_refresh::OAUTH_CALLBACK_PORT)) {
    GTEST_SKIP() << "another program listens on 127.0.0.1:19742, the callback port";
  }
  gtk_test::WebDriverSession session(PROGRAM_PATH, {}, env());
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.switch_to("main")) << session.error();
  session.execute(kRecordLinks);

  // The user is off in the browser: window main is closed to the tray meanwhile.
  ASSERT_TRUE(eventually([&] { return main_viewable(); }));
  ASSERT_TRUE(gtk_test::send_close_request(x_.display(), main_window()->id));
  ASSERT_TRUE(eventually([&] { return !main_viewable(); }));

  auto started = session.execute_async(kInvoke, Json::array({"start_oauth_listener", Json::object()}));
  ASSERT_EQ(started, Json({{"ok", 19742}}));
  ASSERT_TRUE(listening_on(19742));

  auto answer = raw_exchange(19742, "GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: 127.0.0.1:19742\r\n"
                                    "User-Agent: Mozilla/5.0\r\nAccept: text/html\r\n\r\n");
  ASSERT_TRUE(answer) << "the listener did not answer and close";
  EXPECT_EQ(*answer, workers::auth_refresh::oauth_callback_answer(false));
  EXPECT_NE(answer->find("Content-Length: 390\r\n"), std::string::npos);

  EXPECT_TRUE(eventually([&] { return main_viewable(); })) << "window main did not come forward";
  const std::string link = "workers://auth/callback?code=abc&state=xyz";
  ASSERT_TRUE(eventually([&] { return session.execute("return window.__links").size() >= 1; }));
  EXPECT_EQ(session.execute("return window.__links"), Json::array({link}));
  // The interface takes it from the shell as its event arrives (its sign-in flow handles it).
  // That call and this one are separate commands and may be answered in either order; after
  // both, nothing is left pending.
  const Json take = Json::array({"take_pending_deep_link", Json::object()});
  const Json first = session.execute_async(kInvoke, take);
  EXPECT_TRUE(first == Json({{"ok", nullptr}}) || first == Json({{"ok", link}})) << first;
  EXPECT_EQ(session.execute_async(kInvoke, take), Json({{"ok", nullptr}}));

  EXPECT_TRUE(eventually([&] { return !listening_on(19742); }, 5s)) << "the served listener still listens";
}

TEST_F(SignIn, ARefreshGoesThroughTheProgramOnceAndIsAnsweredFromItsRecordAfterwards) {
  ScriptedHttpServer service;
  const std::string issued = R"({"access_token":"t2","refresh_token":"B","user":{"id":"u1"}})";
  service.answer("/auth/v1/token", {200, {{"Content-Type", "application/json"}}, issued});
  gtk_test::WebDriverSession session(PROGRAM_PATH, {}, env(service.origin()));
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.switch_to("main")) << session.error();

  const Json args = {{"url", service.url("/auth/v1/token?grant_type=refresh_token")},
                     {"body", R"({"refresh_token":"A","gotrue_meta_security":{}})"},
                     {"apikey", "anon-key"},
                     {"authorization", "Bearer anon-key"},
                     {"userId", "u1"}};
  const Json expected = {{"ok", {{"status", 200}, {"body", issued}}}};
  EXPECT_EQ(session.execute_async(kInvoke, Json::array({"refresh_auth_session", args})), expected);
  ASSERT_EQ(service.request_count(), 1u);
  auto sent = service.requests().front();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/auth/v1/token?grant_type=refresh_token");
  EXPECT_EQ(sent.body, R"({"gotrue_meta_security":{},"refresh_token":"A"})");
  EXPECT_EQ(sent.header("apikey"), "anon-key");
  EXPECT_EQ(sent.header("authorization"), "Bearer anon-key");

  // Another window presenting the same token a moment later gets the same session, unsent.
  ASSERT_TRUE(session.switch_to("palette")) << session.error();
  EXPECT_EQ(session.execute_async(kInvoke, Json::array({"refresh_auth_session", args})), expected);
  EXPECT_EQ(service.request_count(), 1u);

  // Any other origin is refused before anything is sent.
  Json elsewhere = args;
  elsewhere["url"] = "https://elsewhere.example/auth/v1/token?grant_type=refresh_token";
  EXPECT_EQ(session.execute_async(kInvoke, Json::array({"refresh_auth_session", elsewhere})),
            Json({{"error", "not a Supabase session refresh"}}));
}

}  // namespace
}  // namespace e2e
