// Signing out while a refresh is in flight: the program's clear_webview_storage command
// waits for that refresh's answer, and the rotation it stored is gone afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../app/app_fixture.h"
#include "auth_refresh/refresh.h"
#include "http_server.h"

namespace workers::auth_refresh {
namespace {

using namespace std::chrono_literals;

// Runs the app's own clear_webview_storage command against the simulated app, whose RefreshState
// the refresh below also uses.
class ClearStorage : public app::testing::AppTest {};

TEST_F(ClearStorage, WaitsForTheRefreshInFlight) {
  start();
  workers::testing::ScriptedHttpServer service;
  service.answer("/auth/v1/token", {200, {}, R"({"refresh_token":"B"})", 0ms, /*hold=*/true});
  RefreshEnvironment env;
  env.policy = {{service.origin()}, false};
  env.reporter = {};
  RefreshRequest request{service.url("/auth/v1/token?grant_type=refresh_token"), R"({"refresh_token":"A"})",
                         std::nullopt, std::nullopt, std::nullopt, "main"};
  // The refresh and the command share this state, so the clear has to cover the rotation stored
  // here.
  auto& state = sim.state<RefreshState>();
  std::atomic<bool> refreshed{false};
  std::thread refreshing([&] { refresh_auth_session(state, request, env, [&](Result<RefreshReply>) { refreshed = true; }); });
  ASSERT_TRUE(service.wait_for_requests(1));

  auto cleared = sim.invoke("main", "workers-app://localhost", "clear_webview_storage");
  // 200 ms without an answer shows the command is waiting on the held exchange.
  EXPECT_FALSE(sim.wait_for(cleared, 200ms)) << "answered while the refresh was in flight";
  service.release();
  ASSERT_TRUE(sim.wait_for(cleared));
  refreshing.join();
  EXPECT_TRUE(cleared->ok);
  // The refresh callback had run by the time the clear answered.
  EXPECT_TRUE(refreshed.load());
  EXPECT_TRUE(state.rotations.empty()) << "the rotation that refresh stored is gone too";
  EXPECT_TRUE(state.log.empty());
}

}  // namespace
}  // namespace workers::auth_refresh
