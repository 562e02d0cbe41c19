// refresh_auth_session as the pages call it: read, checked, run on the worker pool and
// answered when the exchange is done, one at a time for every window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../app/app_fixture.h"
#include "auth_refresh/refresh.h"
#include "http_server.h"

namespace workers::auth_refresh {
namespace {

using namespace std::chrono_literals;
using shell::Json;

// SetUp points the auth origin variable at the scripted service before start(), so requests to
// that service count as session refreshes. TearDown clears the variable again after the app is
// down.
class RefreshCommand : public app::testing::AppTest {
 protected:
  void SetUp() override {
    ::setenv(kTestAuthOriginVariable, service.origin().c_str(), 1);
    start();
  }
  void TearDown() override {
    // Lets go of any answer the service is still holding, so an exchange left in flight can finish
    // before the app is torn down.
    service.release();
    AppTest::TearDown();
    ::unsetenv(kTestAuthOriginVariable);
  }
  // Builds the arguments a page sends. The token is pasted into the body text unescaped.
  Json args(const std::string& token) const {
    return {{"url", service.url("/auth/v1/token?grant_type=refresh_token")},
            {"body", R"({"refresh_token":")" + token + R"("})"},
            {"apikey", "anon"}};
  }
  // Calls the command as if from the window named by label, on the app's own origin.
  std::shared_ptr<shell::sim::SimAnswer> invoke(const std::string& label, Json body) {
    return sim.invoke(label, "workers-app://localhost", "refresh_auth_session", std::move(body));
  }

  workers::testing::ScriptedHttpServer service;
};

// Every case must be refused before anything is sent: the service sees no request and the refresh
// log stays empty.
TEST_F(RefreshCommand, RefusesBadRequestsBeforeSendingAnything) {
  struct Case {
    const char* what;
    Json body;
    std::string answer;  // the rejection, or its start when it ends in "..."
  };
  Json wrong_type = args("A");
  wrong_type["apikey"] = 1;
  Json elsewhere = args("A");
  elsewhere["url"] = "https://elsewhere.example/auth/v1/token?grant_type=refresh_token";
  Json not_json = args("A");
  not_json["body"] = R"({"refresh_token":"secret-token)";
  Json numeric = args("A");
  numeric["body"] = R"({"refresh_token":7})";
  // Its writer, on the way back to the service, recurses once per level.
  Json deep = args("A");
  // A body 100,000 levels deep, which is refused for going past 128 levels rather than being
  // handed to the recursive writer.
  deep["body"] = R"({"refresh_token":"secret-token","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const Case cases[] = {
      {"mistyped header", wrong_type, "invalid args..."},
      {"another origin", elsewhere, kNotASessionRefresh},
      {"body cut short", not_json, "the request body is not JSON..."},
      {"token not a string", numeric, kNoRefreshToken},
      {"body nested 100,000 deep", deep, "the request body is not JSON (it nests deeper than 128 levels)"},
  };
  for (const auto& c : cases) {
    auto answer = invoke("main", c.body);
    ASSERT_TRUE(sim.wait_for(answer)) << c.what;
    EXPECT_FALSE(answer->ok) << c.what;
    const std::string text = answer->value.get<std::string>();
    // An expected answer ending in "..." is a prefix. For example, "invalid args..." loses its
    // last three characters, and rfind at position 0 returning 0 means the text starts with
    // "invalid args".
    if (c.answer.ends_with("...")) {
      EXPECT_EQ(text.rfind(c.answer.substr(0, c.answer.size() - 3), 0), 0u) << c.what << ": " << text;
    } else {
      EXPECT_EQ(text, c.answer) << c.what;
    }
    // The not_json and deep bodies carry "secret-token", so this catches an error text that echoes
    // the body.
    EXPECT_EQ(text.find("secret"), std::string::npos) << "an error text quotes the token";
  }
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_TRUE(sim.state<RefreshState>().log.empty());
}

TEST_F(RefreshCommand, WindowsRefreshingAtOnceShareOneExchange) {
  const std::string issued = R"({"refresh_token":"B","access_token":"t"})";
  // hold=true keeps the answer back until release(), which keeps the first exchange in flight
  // while the second window calls.
  service.answer("/auth/v1/token", {200, {}, issued, 0ms, /*hold=*/true});
  auto first = invoke("main", args("A"));
  sim.pump();
  ASSERT_TRUE(service.wait_for_requests(1));
  auto second = invoke("palette", args("A"));
  // If the second call goes unanswered for 200 ms, it is waiting on the first exchange rather than
  // starting its own.
  EXPECT_FALSE(sim.wait_for(second, 200ms)) << "answered while the first exchange was in flight";

  service.release();
  ASSERT_TRUE(sim.wait_for(first));
  ASSERT_TRUE(sim.wait_for(second));
  const Json expected = {{"status", 200}, {"body", issued}};
  EXPECT_TRUE(first->ok);
  // Comparing dumps also checks key order, which the equality at the second window's check does
  // not.
  EXPECT_EQ(first->value.dump(), expected.dump()) << "status first, then body";
  EXPECT_TRUE(second->ok);
  EXPECT_EQ(second->value, expected);
  EXPECT_EQ(service.request_count(), 1u);
  EXPECT_EQ(service.requests().front().header("apikey"), "anon");

  // One log entry per window: the first records the send, the second records reuse of the rotation
  // it waited for.
  const auto& log = sim.state<RefreshState>().log;
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].window, "main");
  EXPECT_EQ(log[0].outcome, "sent: 200");
  EXPECT_EQ(log[1].window, "palette") << "the calling window is the one the request came from";
  EXPECT_EQ(log[1].outcome, "reused the last rotation");
}

}  // namespace
}  // namespace workers::auth_refresh
