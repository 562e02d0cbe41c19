// The session's roads through the real program: the browser sign-in through the loopback
// listener, a refresh from a window other than main through the program's broker, the
// local backend handed the session by "Start & connect", a sign-out every window sees, a
// session shorter than the auth client's refresh margin, a computer whose clock runs ahead of
// the auth service's, and a session the hosted API refuses.
#include <gtest/gtest.h>

#include <thread>

#include "product.h"

namespace e2e {
namespace {

using workers::testing::RecordedRequest;
using workers::testing::StandInServices;

constexpr const char* kStoredSession = "JSON.parse(localStorage.getItem('workers-desktop-auth') || 'null')";

std::vector<RecordedRequest> requests_to(workers::testing::ScriptedHttpServer& server, const std::string& path) {
  std::vector<RecordedRequest> out;
  for (auto& request : server.requests())
    if (request.target.substr(0, request.target.find('?')) == path) out.push_back(request);
  return out;
}

TEST(SessionStory, SignsInThroughTheLoopbackListenerAndTheOtherWindowsRefreshThroughTheProgram) {
  Product product;
  if (auto why = product.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(product.start()) << product.error();
  auto& services = product.services();

  ASSERT_TRUE(product.wait_for("main", "document.querySelector('.sign-in-form')")) << product.text_of("main");
  product.screenshot("sign-in");
  ASSERT_TRUE(product.sign_in()) << product.error();
  product.screenshot("workspace");

  // The code went back with the verifier of the challenge the authorize page was given.
  EXPECT_EQ(services.refusals(), std::vector<std::string>{});
  auto exchanges = requests_to(services.auth(), "/auth/v1/oauth/token");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(Json::parse(exchanges[0].body)["redirect_uri"], StandInServices::kLoopbackRedirect);
  EXPECT_NE(product.text_of("main").find(services.user().email), std::string::npos);
  EXPECT_TRUE(product.wait_for("main", "[...document.querySelectorAll('.workspace-picker option')]"
                                       ".some((o) => o.textContent === 'Analytical Engines')"));

  // Every window shares the session: the palette lists the workspace's workers from it.
  EXPECT_TRUE(product.wait_for("palette", "document.body.innerText.includes('Grace')")) << product.text_of("palette");
  const auto issued = services.last_issued();
  ASSERT_TRUE(product.wait_for("palette", std::string(kStoredSession) + "?.refresh_token === '" + issued.refresh_token + "'"));

  // Window main writes a session about to expire: the palette (and the dock) hear of it at
  // once through the storage event and refresh it; main finds it on its own next round.
  // Whichever window asks first, the program sends one refresh and answers the others from
  // its record, and no page sends one itself.
  ASSERT_TRUE(product.driver().switch_to("main"));
  product.driver().execute(R"JS(
    const held = JSON.parse(localStorage.getItem('workers-desktop-auth'));
    held.expires_at = Math.floor(Date.now() / 1000) + 20;
    localStorage.setItem('workers-desktop-auth', JSON.stringify(held));
  )JS");
  ASSERT_TRUE(eventually([&] { return services.refreshes() >= 1; })) << "no refresh reached the auth service";
  ASSERT_TRUE(product.wait_for("palette", std::string(kStoredSession) + "?.refresh_token === '" +
                                              services.last_issued().refresh_token + "'"));
  EXPECT_EQ(services.refreshes(), 1) << "the windows spent the rotating token more than once";
  auto refreshes = requests_to(services.auth(), "/auth/v1/oauth/token");
  ASSERT_EQ(refreshes.size(), 2u);
  const RecordedRequest& refresh = refreshes[1];
  EXPECT_EQ(Json::parse(refresh.body)["grant_type"], "refresh_token");
  EXPECT_EQ(Json::parse(refresh.body)["refresh_token"], issued.refresh_token);
  EXPECT_FALSE(refresh.has_header("origin")) << "a page sent the refresh itself, not the program";
  EXPECT_TRUE(product.wait_for("main", std::string(kStoredSession) + "?.access_token === '" +
                                           services.last_issued().access_token + "'"));
  EXPECT_EQ(services.refusals(), std::vector<std::string>{});
}

TEST(SessionStory, StartAndConnectHandsTheSessionToTheBackendAndSigningOutClearsEveryWindow) {
  Product product({.backend = true});
  if (auto why = product.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(product.start()) << product.error();
  auto& services = product.services();
  ASSERT_TRUE(product.backend_report()) << "the program did not start its backend";
  ASSERT_TRUE(product.sign_in()) << product.error();

  // The workspace hands the session to the running backend by itself.
  auto handed_over = [&](const std::string& access_token) {
    auto report = product.backend_report(1s);
    if (!report) return false;
    for (const auto& line : report->values("callback")) {
      Json body = Json::parse(line, nullptr, false);
      if (body.is_object() && body["access_token"] == access_token) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually([&] { return handed_over(services.last_issued().access_token); }, 30s));

  // "Start & connect" (reading "Connect" while the panel still sees it running) after the
  // backend was stopped: a new backend starts and is handed the session.
  const std::string connect = ".panel[aria-labelledby='computer-title'] > button.primary";
  ASSERT_TRUE(product.wait_for("main", "document.querySelector(\"" + connect + "\")"));
  ASSERT_EQ(product.invoke("stop_local_executor"), Json({{"ok", nullptr}}));
  std::filesystem::remove(product.dir() / "backend-report");
  ASSERT_TRUE(product.driver().click(connect)) << product.driver().error();
  auto report = product.backend_report();
  ASSERT_TRUE(report) << "no backend started: " << product.text_of("main");
  ASSERT_TRUE(eventually([&] { return handed_over(services.last_issued().access_token); }, 45s))
      << product.text_of("main");
  const auto issued = services.last_issued();
  Json body = Json::parse(product.backend_report()->values("callback").back());
  EXPECT_EQ(body, Json({{"access_token", issued.access_token},
                        {"supabase_access_token", issued.access_token},
                        {"supabase_refresh_token", issued.refresh_token},
                        {"user_id", services.user().id},
                        {"email", services.user().email},
                        {"expires_in", body["expires_in"]}}));
  EXPECT_GT(body["expires_in"].get<int>(), 3000);
  EXPECT_TRUE(product.wait_for("main", "document.querySelector('.status-line')?.textContent === 'Connected and signed in.'"))
      << product.text_of("main");
  EXPECT_EQ(product.backend_report()->values("refused"), std::vector<std::string>{});
  product.screenshot("connected");

  // Sign-out in window main: the backend lets the session go, and every window is signed out.
  ASSERT_TRUE(product.driver().switch_to("main"));
  ASSERT_TRUE(product.driver().click(".user-menu-button")) << product.driver().error();
  ASSERT_TRUE(product.driver().click(".user-menu [role=menuitem]:last-of-type")) << product.driver().error();
  EXPECT_TRUE(eventually([&] { return !product.backend_report()->values("disconnect").empty(); }));
  EXPECT_TRUE(product.wait_for("main", "document.querySelector('.sign-in-form:not(.compact)')")) << product.text_of("main");
  EXPECT_TRUE(product.wait_for("palette", "document.querySelector('.palette-card')")) << product.text_of("palette");
  EXPECT_NE(product.text_of("palette").find("Sign in to Tavix first"), std::string::npos);
  for (const char* label : {"main", "palette", "floating"}) {
    SCOPED_TRACE(label);
    if (std::string(label) == "floating" && !product.driver().switch_to(label, 3s)) continue;
    EXPECT_TRUE(product.wait_for(label, "localStorage.getItem('workers-desktop-auth') === null"));
  }
  EXPECT_EQ(requests_to(services.auth(), "/auth/v1/logout").size(), 1u);
  ASSERT_TRUE(product.driver().switch_to("main"));
  product.screenshot("signed-out");
}

// Access tokens that live 40 s, shorter than the margin inside which the auth client counts
// a session as expiring: the session is refreshed now and then, not on every read of it, and
// the workspace stays on screen.
TEST(SessionStory, ASessionShorterThanTheRefreshMarginIsRefreshedNowAndThenAndKeepsTheWorkspace) {
  Product product;
  if (auto why = product.unavailable()) GTEST_SKIP() << *why;
  auto& services = product.services();
  services.set_access_token_lifetime(40s);
  ASSERT_TRUE(product.start()) << product.error();
  ASSERT_TRUE(product.sign_in()) << product.error();
  const int before = services.refreshes();

  // Long enough for the main window's refresh round to find the token past half its life.
  std::this_thread::sleep_for(50s);
  const int refreshed = services.refreshes() - before;
  EXPECT_GE(refreshed, 1) << "the session was not kept alive";
  EXPECT_LE(refreshed, 5) << "the session was refreshed over and over";
  EXPECT_TRUE(product.wait_for("main", "document.querySelector('.workspace')", 2s)) << product.text_of("main");
  EXPECT_TRUE(product.wait_for("main", std::string(kStoredSession) + "?.refresh_token === '" +
                                           services.last_issued().refresh_token + "'"));
  EXPECT_EQ(services.refusals(), std::vector<std::string>{});
}

// A computer whose clock runs two hours ahead of the auth service's: every session it is
// given expired an hour before it arrived, by this computer's clock. The session is judged by
// when it arrived, refreshed once on arrival rather than on every read, and the workspace stays.
TEST(SessionStory, AComputerTwoHoursAheadOfTheAuthServiceKeepsItsSessionWithoutRefreshingItOverAndOver) {
  Product product;
  if (auto why = product.unavailable()) GTEST_SKIP() << *why;
  auto& services = product.services();
  services.set_clock_behind(2h);
  ASSERT_TRUE(product.start()) << product.error();
  ASSERT_TRUE(product.sign_in()) << product.error();

  // The signed-in session is refreshed once on arrival (its token reads as expired); then a
  // while in which every window reads it.
  std::this_thread::sleep_for(8s);
  EXPECT_LE(services.refreshes(), 2) << "the session was refreshed over and over";
  EXPECT_TRUE(product.wait_for("main", "document.querySelector('.workspace')", 2s)) << product.text_of("main");
  EXPECT_TRUE(product.wait_for("palette", "document.body.innerText.includes('Grace')", 2s)) << product.text_of("palette");
  EXPECT_TRUE(product.wait_for("main", std::string(kStoredSession) + "?.refresh_token === '" +
                                           services.last_issued().refresh_token + "' && " + kStoredSession +
                                           ".expires_at * 1000 > Date.now() + 3000e3"));
  EXPECT_EQ(services.refusals(), std::vector<std::string>{});
}

// The hosted API refuses the session for the workspaces: window main asks for one fresh
// session and once more for the workspaces, then says the session is no longer valid.
TEST(SessionStory, ARefusedSessionIsSaidToBeNoLongerValidAfterOneRefreshAndOneRepeat) {
  Product product;
  if (auto why = product.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(product.start()) << product.error();
  auto& services = product.services();
  ASSERT_TRUE(product.sign_in()) << product.error();

  services.refuse_workspaces();
  const auto asked_before = requests_to(services.api(), "/v1/organisations").size();
  const int refreshes_before = services.refreshes();
  ASSERT_TRUE(product.driver().switch_to("main"));
  product.driver().execute("location.reload()");
  ASSERT_TRUE(product.wait_for("main", "document.querySelector('main[role=alert] h1')?.textContent === "
                                       "'Couldn’t load your workspaces'"))
      << product.text_of("main");
  EXPECT_NE(product.text_of("main").find("Your session is no longer valid. Sign out, then sign in again"), std::string::npos)
      << product.text_of("main");
  EXPECT_EQ(product.driver().execute("return [...document.querySelectorAll('main[role=alert] button')].map((b) => b.textContent)"),
            Json::array({"Try again", "Sign out"}));
  EXPECT_TRUE(product.wait_for("main", "!document.querySelector('.launch-screen')"));
  product.screenshot("session-refused");

  // A while later nothing more was asked: one fresh session, and the load and its repeat
  // (another window's round may fall inside the watch, with the same allowance).
  std::this_thread::sleep_for(6s);
  const auto asked = requests_to(services.api(), "/v1/organisations").size() - asked_before;
  EXPECT_GE(asked, 2u);
  EXPECT_LE(asked, 6u) << "the windows asked for the refused workspaces again and again";
  EXPECT_GE(services.refreshes() - refreshes_before, 1);
  EXPECT_LE(services.refreshes() - refreshes_before, 3);
}

}  // namespace
}  // namespace e2e
