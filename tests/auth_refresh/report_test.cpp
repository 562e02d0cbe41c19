// The rejection report through the program's own crash-report client, to a loopback
// stand-in for the service: what the service would store is what is checked.
#include <gtest/gtest.h>

#include "crash_report/crash_report.h"
#include "refresh_support.h"
#include "sink.h"

namespace workers::auth_refresh {
namespace {

using crash_report::testing::items_of;
using crash_report::testing::Sink;
using testing::BrokerTest;
using testing::kTokenPath;

// The crash-report client is pointed at the sink with no spool directory and no crash handlers, so
// each event goes straight to the sink and flush can wait for it.
TEST_F(BrokerTest, A401IsReportedWithItsTagsAndUserIdAnd500IsNot) {
  Sink sink;
  crash_report::ClientOptions options = crash_report::build_options();
  options.dsn = sink.dsn();
  options.spool_dir.clear();
  options.install_crash_handlers = false;
  auto client = crash_report::init_crash_reporting(options);
  ASSERT_TRUE(client.ok()) << client.error();
  auto env = environment();
  env.reporter = CrashReporter::process_client();

  auto run = [&](int status, const std::string& body) {
    server.answer(kTokenPath, {status, {}, body});
    auto r = request("SECRET-REFRESH", "palette");
    r.user_id = "user-42";
    auto [sender, receiver] = reply_channel<Result<RefreshReply>>();
    refresh_auth_session(state, r, env, [s = std::move(sender)](Result<RefreshReply> a) mutable { s.send(std::move(a)); });
    auto answer = *receiver.recv();
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->status, status);
    // Flushing after each run makes the sink's request list complete before it is checked.
    ASSERT_TRUE((*client)->flush(std::chrono::seconds(10)));
  };

  run(500, "down");
  // A 500 produces no event.
  EXPECT_TRUE(items_of(sink.requests(), "event").empty());

  run(401, R"({"error_code":"refresh_token_already_used"})");
  auto events = items_of(sink.requests(), "event");
  ASSERT_EQ(events.size(), 1u);
  const auto& event = events[0].payload;
  EXPECT_EQ(event.at("level"), "warning");
  EXPECT_EQ(event.at("tags").at("refresh.window"), "palette");
  EXPECT_EQ(event.at("tags").at("refresh.status"), "401");
  EXPECT_EQ(event.at("tags").at("refresh.reason"), "refresh_token_already_used");
  EXPECT_EQ(event.at("tags").at("service"), "workers-desktop-native") << "the global tags come along";
  EXPECT_EQ(event.at("user"), (nlohmann::json{{"id", "user-42"}}));
  EXPECT_EQ(event.at("fingerprint"), (nlohmann::json{"session-refresh-rejected", "refresh_token_already_used"}));
  // The state is shared by both runs, so recent_refreshes holds the 500 entry and the 401 entry.
  EXPECT_EQ(event.at("extra").at("recent_refreshes").size(), 2u);
  // The refresh token appears in no request the sink received.
  for (const auto& request : sink.requests()) EXPECT_EQ(request.body.find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace workers::auth_refresh
