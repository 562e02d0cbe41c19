/*
 * Tests the session-refresh broker: the pure helpers that classify a refresh URL, read the token
 * from a body and pick the oldest rotation, then refresh() through the BrokerTest fixture against
 * a scripted token server and a clock the test advances. Each broker test scripts answers with
 * server.answer before calling refresh, then checks the reply, the last entry of state.log,
 * state.rotations and the requests the server recorded. A token presented again while its last
 * rotation is young is answered from the stored body, while an older or chained presentation sends
 * the end of its chain. Concurrency tests hold the server's answer open to observe queuing, thread
 * use and clearing, and call server.release before joining.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "refresh_support.h"
#include "runtime/worker_pool.h"

namespace workers::auth_refresh {
namespace {

using namespace std::chrono_literals;
using testing::BrokerTest;
using testing::kTokenPath;
using testing::rotated;
using workers::testing::ScriptedAnswer;
using Json = nlohmann::json;

// Pins each named limit, and checks that a default RefreshEnvironment starts with 20 s connect and
// total timeouts, the same values as the constants.
TEST(RefreshConstants, AreThoseThePartsName) {
  EXPECT_EQ(ROTATION_REUSE_WINDOW, 60s);
  EXPECT_EQ(MAX_CHAIN_HOPS, 64u);
  EXPECT_EQ(MAX_ROTATIONS, 64u);
  EXPECT_EQ(REFRESH_LOG_CAPACITY, 20u);
  EXPECT_EQ(REFRESH_CONNECT_TIMEOUT, 20s);
  EXPECT_EQ(REFRESH_TOTAL_TIMEOUT, 20s);
  RefreshEnvironment env;
  EXPECT_EQ(env.timeouts.connect, 20s);
  EXPECT_EQ(env.timeouts.total, 20s);
}

// The second field of RefreshPolicy separates the two policies: with false only the listed https
// origin passes, with true loopback hosts pass as well, as the last group of cases shows.
TEST(SessionRefreshRequest, AcceptsOnlyTheTokenEndpointOfAnAllowedOrigin) {
  const RefreshPolicy service{{"https://project.auth.example"}, false};
  const RefreshPolicy dev{{"https://project.auth.example"}, true};
  const Json refresh_body = {{"grant_type", "refresh_token"}};
  const Json empty = Json::object();
  struct Case {
    std::string url;
    Json body;
    // The expected answer under the service policy and under the dev policy, in that order.
    bool as_service;
    bool as_dev;
  };
  // The second case shows the host compared without regard to case, the default port 443 dropped,
  // and the query value percent-decoded (%5F is an underscore) among other parameters;
  // refresh+token does not match. The path must match exactly, so a trailing slash or AUTH in
  // capitals fails. For /auth/v1/oauth/token the grant_type comes from the JSON body: with only a
  // query it is refused, and a non-string value such as 1 is refused. Lookalike hosts that merely
  // begin with the allowed host or with localhost are refused.
  const std::vector<Case> cases = {
      {"https://project.auth.example/auth/v1/token?grant_type=refresh_token", empty, true, true},
      {"https://PROJECT.Auth.Example:443/auth/v1/token?x=1&grant_type=refresh%5Ftoken", empty, true, true},
      {"https://project.auth.example/auth/v1/token?grant_type=refresh+token", empty, false, false},
      {"https://project.auth.example/auth/v1/oauth/token", refresh_body, true, true},
      {"https://project.auth.example/auth/v1/oauth/token?grant_type=refresh_token", empty, false, false},
      {"https://project.auth.example/auth/v1/token/?grant_type=refresh_token", empty, false, false},
      {"https://project.auth.example/auth/v1/token?grant_type=password", empty, false, false},
      {"https://project.auth.example/auth/v1/token", empty, false, false},
      {"https://project.auth.example/AUTH/v1/token?grant_type=refresh_token", empty, false, false},
      {"https://project.auth.example:8443/auth/v1/token?grant_type=refresh_token", empty, false, false},
      {"http://project.auth.example/auth/v1/token?grant_type=refresh_token", empty, false, false},
      // Any other https host: a refresh token goes to the auth service only.
      {"https://attacker.example/auth/v1/token?grant_type=refresh_token", empty, false, false},
      {"https://project.auth.example.attacker.example/auth/v1/token?grant_type=refresh_token", empty, false, false},
      // Loopback: development builds only.
      {"http://localhost:54321/auth/v1/token?grant_type=refresh_token", empty, false, true},
      {"https://127.0.0.1/auth/v1/oauth/token", refresh_body, false, true},
      {"http://localhost:54321/auth/v1/oauth/token", Json{{"grant_type", 1}}, false, false},
      {"http://localhost.example:54321/auth/v1/token?grant_type=refresh_token", empty, false, false},
      {"ftp://localhost/auth/v1/token?grant_type=refresh_token", empty, false, false},
  };
  // Every URL here parses, so each refusal comes from is_session_refresh_request and not from
  // parse_refresh_url.
  for (const Case& c : cases) {
    auto url = parse_refresh_url(c.url);
    ASSERT_TRUE(url.ok()) << c.url;
    EXPECT_EQ(is_session_refresh_request(*url, c.body, service), c.as_service) << c.url;
    EXPECT_EQ(is_session_refresh_request(*url, c.body, dev), c.as_dev) << c.url;
  }
}

// Only an object whose refresh_token member is a string yields a value, and an empty string still
// counts as a token; a number, null, an array, bad JSON and empty text give nullopt.
TEST(RefreshTokenFromBody, ReadsOnlyAStringMember) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"refresh_token":"abc"})", "abc"}, {R"({"refresh_token":""})", ""},
      {R"({"refresh_token":5})", std::nullopt}, {R"({"refresh_token":null})", std::nullopt},
      {R"(["refresh_token"])", std::nullopt}, {"not json", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(refresh_token_from_body(text), expected) << text;
}

TEST(OldestRotation, PicksTheEarliestAndNoneWhenEmpty) {
  Rotations rotations;
  // An empty record has no oldest entry.
  EXPECT_EQ(oldest_rotation(rotations), std::nullopt);
  // Keys are inserted out of time order so the result depends on rotated_at and not on map order;
  // "c" is only 1 ns later than "a" and still loses.
  auto t0 = std::chrono::steady_clock::time_point(10s);
  rotations["b"] = {"x", "", t0 + 2s};
  rotations["a"] = {"x", "", t0};
  rotations["c"] = {"x", "", t0 + 1ns};
  EXPECT_EQ(oldest_rotation(rotations), "a");
}

// One scenario as a table: each step presents a token after the clock moved on, and
// says what the broker answered, logged and sent.
TEST_F(BrokerTest, RotationScenarios) {
  struct Step {
    std::string name;
    // Added to the clock before the step runs, so the times add up: the steps run at 0, 10, 60,
    // 70, 130, 130 and 130 s.
    std::chrono::seconds after;
    std::string presented;
    std::string answer_token;  // what the service answers, when a request is made
    // Expected log text for how the presented token stands against the rotation record.
    std::string note;
    std::string outcome;
    std::string sent;  // the token sent, or "" for an answer from the record
  };
  // Trace: A is sent and rotates to B at 0 s. At 10 s the A→B link is 10 s old, inside the 60 s
  // window, so the stored answer is reused. At 60 s it is exactly 60 s old and no longer reusable,
  // so B, the end of the chain, is sent and rotates to C. At 70 s the last link B→C is 10 s old
  // and is reused. At 130 s it is 70 s old, so C is sent and gives D. P is new, and Q, the newest
  // token of P's family, is sent as is.
  const std::vector<Step> steps = {
      {"unseen", 0s, "A", "B", "unseen by this run", "sent: 200", "A"},
      {"reuse at 10 s", 10s, "A", "", "1 rotation(s) behind", "reused the last rotation", ""},
      {"re-send at 60 s", 50s, "A", "C", "1 rotation(s) behind", "sent: 200", "B"},
      {"chain of two, young last link", 10s, "A", "", "2 rotation(s) behind", "reused the last rotation", ""},
      {"chain of two, old last link", 60s, "A", "D", "2 rotation(s) behind", "sent: 200", "C"},
      {"another family", 0s, "P", "Q", "unseen by this run", "sent: 200", "P"},
      {"newest, never sent", 0s, "Q", "R", "newest", "sent: 200", "Q"},
  };
  // Expected request count, raised only on steps that send.
  std::size_t requests = 0;
  for (const Step& step : steps) {
    clock->advance(step.after);
    // An answer is scripted only for the steps that are expected to send.
    if (!step.answer_token.empty()) server.answer(kTokenPath, {200, {}, rotated(step.answer_token)});
    auto answer = refresh(request(step.presented, "palette"));
    ASSERT_TRUE(answer.ok()) << step.name << ": " << answer.error();
    EXPECT_EQ(answer->status, 200) << step.name;
    ASSERT_FALSE(state.log.empty());
    EXPECT_EQ(state.log.back().presented, step.note) << step.name;
    EXPECT_EQ(state.log.back().outcome, step.outcome) << step.name;
    EXPECT_EQ(state.log.back().window, "palette");
    if (step.sent.empty()) {
      EXPECT_EQ(server.request_count(), requests) << step.name << ": answered from the record";
    } else {
      EXPECT_EQ(server.request_count(), ++requests) << step.name;
      EXPECT_EQ(last_sent_token(), step.sent) << step.name;
    }
  }
  // Rotations are keyed by the token actually sent, not the one presented: the third step
  // presented A but stored B→C.
  EXPECT_EQ(state.rotations.at("A").new_refresh_token, "B");
  EXPECT_EQ(state.rotations.at("B").new_refresh_token, "C");
  EXPECT_EQ(state.rotations.at("C").new_refresh_token, "D");
  EXPECT_EQ(state.rotations.at("Q").new_refresh_token, "R");
  // Reused answers are logged too, so there is one entry per step.
  EXPECT_EQ(state.log.size(), steps.size());
}

// 59 s is just inside the 60 s reuse window, so the reply is the stored status and body, and
// serialize_refresh_reply wraps it as an object with status and body.
TEST_F(BrokerTest, ARecordAnswersWithItsStoredBody) {
  server.answer(kTokenPath, {200, {}, rotated("B")});
  ASSERT_TRUE(refresh(request("A")).ok());
  clock->advance(59s);
  auto reused = refresh(request("A"));
  ASSERT_TRUE(reused.ok());
  EXPECT_EQ(*reused, (RefreshReply{200, rotated("B")}));
  EXPECT_EQ(serialize_refresh_reply(*reused).dump(), R"({"status":200,"body":)" + Json(rotated("B")).dump() + "}");
}

// A link that points back to itself would chain without end; the walk stops after MAX_CHAIN_HOPS
// hops, logs 64 behind, and sends the token it reached, here A itself.
TEST_F(BrokerTest, ASelfLoopStopsAfter64HopsAndTheMapNeverPasses64) {
  auto t0 = clock->now();
  // Rotated 120 s ago, well outside the reuse window, so the end of the chain is sent rather than
  // reused.
  state.rotations["A"] = {"A", "loop", t0 - 120s};
  server.answer(kTokenPath, {200, {}, rotated("Z")});
  ASSERT_TRUE(refresh(request("A")).ok());
  EXPECT_EQ(state.log.back().presented, "64 rotation(s) behind");
  EXPECT_EQ(last_sent_token(), "A");

  state.rotations.clear();
  // Fills the record to MAX_ROTATIONS entries with ages from 200 s (t0) down to 137 s (t63).
  for (int i = 0; i < 64; ++i)
    state.rotations["t" + std::to_string(i)] = {"n" + std::to_string(i), "", t0 - std::chrono::seconds(200 - i)};
  state.rotations["t40"].rotated_at = t0 - 500s;  // the oldest, wherever the map keeps it
  server.answer(kTokenPath, {200, {}, rotated("fresh")});
  // Storing a 65th rotation evicts the entry with the earliest rotated_at, t40 at 500 s, and the
  // size stays at 64.
  ASSERT_TRUE(refresh(request("new")).ok());
  EXPECT_EQ(state.rotations.size(), 64u);
  EXPECT_FALSE(state.rotations.contains("t40"));
  EXPECT_EQ(state.rotations.at("new").new_refresh_token, "fresh");
}

// The body is serialized again with object keys sorted by name, nested objects included, and is
// sent by POST to the token path with its query; apikey and authorization go out as given.
TEST_F(BrokerTest, RewritesTheBodyInNameOrderAndSendsTheHeadersGiven) {
  server.answer(kTokenPath, {200, {}, rotated("B")});
  auto r = request("A");
  r.body = R"({"zeta":1,"refresh_token":"A","alpha":{"y":true,"b":null}})";
  r.apikey = "anon-key";
  r.authorization = "Bearer access";
  ASSERT_TRUE(refresh(r).ok());
  auto sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/auth/v1/token?grant_type=refresh_token");
  EXPECT_EQ(sent.body, R"({"alpha":{"b":null,"y":true},"refresh_token":"A","zeta":1})");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.header("apikey"), "anon-key");
  EXPECT_EQ(sent.header("authorization"), "Bearer access");

  // Without the optional headers none is sent; an empty token is still a token.
  auto bare = request("");
  ASSERT_TRUE(refresh(bare).ok());
  EXPECT_FALSE(server.requests().at(1).has_header("apikey"));
  EXPECT_FALSE(server.requests().at(1).has_header("authorization"));
  EXPECT_EQ(last_sent_token(), "");
}

// The test holds state.lock throughout, so a request that reached the lock would block; each bad
// request must fail at once, without a log entry or a request.
TEST_F(BrokerTest, RefusesBadRequestsBeforeTheLockWithoutLoggingOrQuotingTheToken) {
  const std::string secret = "SECRET-refresh-token-value";
  auto locked = state.lock.try_lock();  // a refresh in progress: a bad request must not wait for it
  ASSERT_TRUE(locked);
  struct Case {
    std::string url;
    std::string body;
    std::string error;  // "" when only checked for not quoting the token
  };
  const std::string endpoint = server.url("/auth/v1/token?grant_type=refresh_token");
  // The secret sits inside an unparsable URL or inside broken JSON in the first three cases, whose
  // error text is not fixed; the other cases check their fixed error as well.
  const std::vector<Case> cases = {
      {"not a url " + secret, "{}", ""},
      {endpoint, "{\"refresh_token\":\"" + secret + "\"", ""},
      {endpoint, "{\"refresh_token\":" + secret + "}", ""},
      {endpoint, "{\"refresh_token\":5}", kNoRefreshToken},
      {endpoint, "[\"" + secret + "\"]", kNoRefreshToken},
      {server.url("/auth/v1/token?grant_type=password"), "{\"refresh_token\":\"" + secret + "\"}", kNotASessionRefresh},
      {"https://attacker.example/auth/v1/token?grant_type=refresh_token", "{\"refresh_token\":\"x\"}",
       kNotASessionRefresh},
  };
  for (const Case& c : cases) {
    auto r = request("unused");
    r.url = c.url;
    r.body = c.body;
    auto answer = refresh(r);
    ASSERT_FALSE(answer.ok()) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(answer.error(), c.error) << c.body;
    }
    // An error must not carry the token text, even when the token sits in the URL or in broken
    // JSON.
    EXPECT_EQ(answer.error().find("SECRET"), std::string::npos) << answer.error();
  }
  EXPECT_TRUE(state.log.empty());
  EXPECT_EQ(server.request_count(), 0u);
}

// A CR LF in either optional header refuses the request before sending. Unlike the refusals in the
// previous test, this one is logged as not sent, with the token classified as unseen.
TEST_F(BrokerTest, ALineBreakInAHeaderIsNeverSent) {
  // A pointer to member lets one loop set apikey and then authorization.
  for (auto field : {&RefreshRequest::apikey, &RefreshRequest::authorization}) {
    auto r = request("A");
    r.*field = "value\r\nX-Injected: yes";
    auto answer = refresh(r);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), http::kHeaderRefused);
    EXPECT_EQ(state.log.back().outcome, std::string("not sent: ") + http::kHeaderRefused);
    EXPECT_EQ(state.log.back().presented, "unseen by this run");
  }
  EXPECT_EQ(server.request_count(), 0u);
}

// Nothing listens on loopback port 1, so connecting fails; allow_loopback is set so that the URL
// passes the policy and the failure comes from the connection.
TEST_F(BrokerTest, AnUnreachableServiceIsNotSentAndNamesNoToken) {
  auto r = request("SECRET");
  r.url = "http://127.0.0.1:1/auth/v1/token?grant_type=refresh_token";
  auto env = environment();
  env.policy.allow_loopback = true;
  // reply_channel turns the completion callback into a blocking receive, so the test can wait for
  // the answer.
  auto [sender, receiver] = reply_channel<Result<RefreshReply>>();
  refresh_auth_session(state, r, env, [s = std::move(sender)](Result<RefreshReply> a) mutable { s.send(std::move(a)); });
  auto answer = *receiver.recv();
  ASSERT_FALSE(answer.ok());
  // The logged outcome is the error text after "not sent: ".
  EXPECT_EQ(state.log.back().outcome, "not sent: " + answer.error());
  EXPECT_EQ(answer.error().find("SECRET"), std::string::npos);
}

TEST_F(BrokerTest, AnAnswerThatBreaksOffIsAnErrorWithoutALogEntry) {
  // The token went out (and may have rotated): the log must not claim "not sent".
  server.answer(kTokenPath, {200, {}, R"({"refresh_token":)", 0ms, false, 500});
  auto answer = refresh(request("A"));
  EXPECT_FALSE(answer.ok());
  // A broken-off answer leaves neither a log entry nor a rotation taken from the partial body.
  EXPECT_TRUE(state.log.empty());
  EXPECT_TRUE(state.rotations.empty());
}

// Every HTTP status, 307 included, comes back as a successful reply with its status and the body
// passed through http::lossy_utf8. Only the 401 case produces a report, and no case stores a
// rotation, not even the 200 whose body lacks refresh_token.
TEST_F(BrokerTest, EveryStatusIsAnAnswerAndOnlyA4xxIsReported) {
  struct Case {
    int status;
    std::string body;
    std::size_t reports;
  };
  const std::vector<Case> cases = {
      {401, R"({"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token"})", 1},
      {500, "upstream \xFF broke", 0},
      {307, "", 0},
      {200, R"({"access_token":"no rotation here"})", 0},
  };
  for (const Case& c : cases) {
    // Reports are counted per case, so they are cleared before each one.
    recorder.reports.clear();
    server.answer(kTokenPath, {c.status, {{"Location", "https://elsewhere.example/"}}, c.body});
    auto answer = refresh(request("A"));
    ASSERT_TRUE(answer.ok()) << c.status;
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, http::lossy_utf8(c.body));
    EXPECT_EQ(state.log.back().outcome, "sent: " + std::to_string(c.status));
    EXPECT_EQ(recorder.reports.size(), c.reports) << c.status;
    EXPECT_TRUE(state.rotations.empty()) << c.status;
  }
}

// The server holds the first window's exchange open; the second window presents the same token,
// waits behind it, and after release is answered from the rotation the first one stored, so a
// single request goes out.
TEST_F(BrokerTest, TwoWindowsAtOnceMakeOneRequest) {
  server.answer(kTokenPath, {200, {}, rotated("B"), 0ms, /*hold=*/true});
  WorkerPool pool;
  auto env = environment();
  // env.spawn hands the broker's jobs to this pool.
  env.spawn = [&pool](Job job) { pool.spawn(std::move(job)); };
  std::atomic<int> answered{0};
  std::vector<Result<RefreshReply>> answers(2, fail("unanswered"));
  auto start = [&](int i, const char* window) {
    auto r = request("A", window);
    pool.spawn([&, i, r = std::move(r)]() mutable {
      refresh_auth_session(state, std::move(r), env, [&, i](Result<RefreshReply> a) {
        answers[i] = std::move(a);
        ++answered;
      });
    });
  };
  start(0, "main");
  // Waits until the first request has reached the server, so the second starts while the exchange
  // is in flight.
  ASSERT_TRUE(server.wait_for_requests(1));
  start(1, "floating");
  // The second is queued behind the first's exchange.
  std::this_thread::sleep_for(50ms);
  // Neither window is answered while the exchange is held.
  EXPECT_EQ(answered.load(), 0);
  server.release();
  // Polls for up to 4 s (400 × 10 ms) for both answers.
  for (int i = 0; i < 400 && answered.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(answered.load(), 2);
  EXPECT_EQ(server.request_count(), 1u);
  for (auto& a : answers) {
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->body, rotated("B"));
  }
  ASSERT_EQ(state.log.size(), 2u);
  EXPECT_EQ(state.log[0].window, "main");
  EXPECT_EQ(state.log[1].window, "floating");
  EXPECT_EQ(state.log[1].outcome, "reused the last rotation");
}

// Fifty refreshes called on the test thread while the exchange is held return without blocking and
// leave pool.thread_count at 0; after release all 51 callbacks run and only one request was made.
TEST_F(BrokerTest, WaitersHoldNoThread) {
  server.answer(kTokenPath, {200, {}, rotated("B"), 0ms, /*hold=*/true});
  WorkerPool pool;
  auto env = environment();
  env.spawn = [&pool](Job job) { pool.spawn(std::move(job)); };
  std::atomic<int> answered{0};
  // This first refresh starts the exchange that the server holds open.
  std::thread holder([&] { refresh_auth_session(state, request("A"), env, [&](Result<RefreshReply>) { ++answered; }); });
  ASSERT_TRUE(server.wait_for_requests(1));
  // Fifty queued refreshes while the exchange hangs: none of them parks a thread.
  for (int i = 0; i < 50; ++i)
    refresh_auth_session(state, request("A"), env, [&](Result<RefreshReply>) { ++answered; });
  EXPECT_EQ(pool.thread_count(), 0u);
  EXPECT_EQ(answered.load(), 0);
  server.release();
  holder.join();
  for (int i = 0; i < 400 && answered.load() < 51; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(answered.load(), 51);
  EXPECT_EQ(server.request_count(), 1u);
}

// clear_refresh_state has to wait until the in-flight refresh has answered, so the rotation that
// refresh stores is cleared too; a later refresh of A then finds it unseen.
TEST_F(BrokerTest, AClearWaitsForTheRefreshInFlight) {
  server.answer(kTokenPath, {200, {}, rotated("B"), 0ms, /*hold=*/true});
  std::atomic<bool> refreshed{false}, cleared{false}, cleared_after_refresh{false};
  std::thread refreshing([&] {
    refresh_auth_session(state, request("A"), environment(), [&](Result<RefreshReply>) { refreshed = true; });
  });
  ASSERT_TRUE(server.wait_for_requests(1));
  std::thread clearing([&] {
    clear_refresh_state(state);
    cleared_after_refresh = refreshed.load();
    cleared = true;
  });
  // Gives the clear 100 ms in which it could finish early; it must still be waiting.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(cleared.load());
  server.release();
  refreshing.join();
  clearing.join();
  // The clear finished only after the refresh callback had run.
  EXPECT_TRUE(cleared_after_refresh.load());
  EXPECT_TRUE(state.rotations.empty());
  EXPECT_TRUE(state.log.empty());

  server.answer(kTokenPath, {200, {}, rotated("B")});
  ASSERT_TRUE(refresh(request("A")).ok());
  EXPECT_EQ(state.log.back().presented, "unseen by this run");
}

}  // namespace
}  // namespace workers::auth_refresh
