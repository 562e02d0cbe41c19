/*
 * Tests perform() against a ScriptedHttpServer, which answers each path with a scripted status,
 * headers and body and keeps the requests it received. Each test scripts the server, performs one
 * or more Requests, then checks both the Response and what the server saw, so both sides of the
 * exchange are checked together. The server's request_count() shows whether a refused request
 * reached the network at all. lossy_utf8 is checked at the end on its own, with no server.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

#include "http/http.h"
#include "http_server.h"

namespace workers::http {
namespace {

using testing::ScriptedAnswer;
using testing::ScriptedHttpServer;
using namespace std::chrono_literals;

// The server sends the same header twice under names that differ only in case; a lookup under a
// third spelling finds the first value, so lookup ignores case and stops at the first match.
TEST(Http, PostsHeadersInOrderAndReadsTheFirstValueOfAHeader) {
  ScriptedHttpServer server;
  server.answer("/echo", {201, {{"X-Twice", "first"}, {"x-twice", "second"}}, "made"});
  Request request;
  request.method = "POST";
  request.url = server.url("/echo?a=1");
  request.headers = {{"Content-Type", "application/json"}, {"apikey", "k"}, {"Authorization", "Bearer t"}};
  request.body = R"({"a":1})";
  auto response = perform(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "made");
  EXPECT_EQ(response->header("X-TWICE"), "first");
  EXPECT_EQ(response->header("absent"), std::nullopt);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/echo?a=1");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  std::vector<std::string> names;
  // The server's record holds names in lower case and includes headers the client adds itself,
  // such as user-agent, so only the three set here are kept and their relative order compared.
  for (const auto& [name, value] : seen[0].headers)
    if (name == "content-type" || name == "apikey" || name == "authorization") names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"content-type", "apikey", "authorization"}));
  EXPECT_FALSE(seen[0].has_header("expect"));
  // Only the prefix of the user agent is fixed; whatever follows the slash is not checked.
  EXPECT_NE(seen[0].header("user-agent").find("workers-desktop/"), std::string::npos);
}

TEST(Http, DoesNotFollowARedirect) {
  ScriptedHttpServer server;
  server.answer("/moved", {307, {{"Location", "/target"}}, "elsewhere"});
  server.answer("/target", {200, {}, "followed"});
  // Following the 307 would send the POST on to /target, which is scripted to answer; a count of
  // one shows it was never asked.
  auto response = perform({.method = "POST", .url = server.url("/moved"), .body = "x"});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 307);
  EXPECT_EQ(response->body, "elsewhere");
  EXPECT_EQ(response->header("location"), "/target");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(Http, RefusesWhatCouldChangeTheRequestBeforeSendingAnything) {
  ScriptedHttpServer server;
  server.answer("/x", {200, {}, "ok"});
  // Each name or value holds CR, LF, NUL or a colon, any of which could end a header line early or
  // split name from value and so add a header the caller never set. The NUL value is built with
  // length 3 so the NUL is not taken as the string's end.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"apikey", "k\r\nX-Injected: 1"}, {"Authorization", "Bearer a\nb"}, {"apikey", std::string("a\0b", 3)},
      {"Bad\r\nName", "v"}, {"Name:", "v"}};
  for (const auto& header : bad) {
    auto response = perform({.url = server.url("/x"), .headers = {header}});
    ASSERT_FALSE(response.ok()) << header.first;
    EXPECT_EQ(response.error(), kHeaderRefused);
    // The error is the fixed kHeaderRefused text, so nothing of the refused value comes back in
    // it.
    EXPECT_EQ(response.error().find("Injected"), std::string::npos);
  }
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x"}) {
    auto response = perform({.url = url});
    EXPECT_FALSE(response.ok()) << url;
  }
  // A count of zero shows that every refusal above happened before a connection was made, whether
  // for a header or a scheme.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(Http, SaysWhetherAFailureCameAfterTheStatusLine) {
  ScriptedHttpServer server;
  server.answer("/cut", {200, {}, "part", 0ms, false, 1000});
  bool answered = false;
  EXPECT_FALSE(perform({.url = server.url("/cut")}, &answered).ok());
  EXPECT_TRUE(answered);
  // Port 1 on loopback is expected to refuse the connection, so no status line arrives; answered,
  // true from the call before, is set back to false, so perform writes it on each call.
  EXPECT_FALSE(perform({.url = "http://127.0.0.1:1/"}, &answered).ok());
  EXPECT_FALSE(answered);
}

TEST(Http, EndsASlowAnswerAtTheTotalTimeout) {
  ScriptedHttpServer server;
  server.answer("/slow", {200, {}, "late", 3000ms});
  auto started = std::chrono::steady_clock::now();
  // The answer is held back 3000 ms; the timeouts must end the request before 2000 ms have passed.
  auto response = perform({.url = server.url("/slow"), .timeouts = {1000ms, 200ms}});
  EXPECT_FALSE(response.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);
}

TEST(Http, CapsOrStreamsTheBody) {
  ScriptedHttpServer server;
  server.answer("/big", {200, {}, std::string(100000, 'a')});

  // The cap keeps the first 1000 of 100000 bytes and marks the response truncated rather than
  // failing it.
  auto capped = perform({.url = server.url("/big"), .max_body_bytes = 1000});
  ASSERT_TRUE(capped.ok()) << capped.error();
  EXPECT_EQ(capped->body.size(), 1000u);
  EXPECT_TRUE(capped->truncated);

  std::size_t streamed = 0;
  Request stream{.url = server.url("/big")};
  // Returning false stops the transfer. Chunks go to the callback and are not stored, so body
  // stays empty. Chunk sizes are not fixed, so the count may pass 5000 before the stop, but stays
  // short of the full 100000.
  stream.on_chunk = [&](std::string_view chunk) {
    streamed += chunk.size();
    return streamed < 5000;  // stop once enough arrived
  };
  auto stopped = perform(stream);
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_TRUE(stopped->truncated);
  EXPECT_TRUE(stopped->body.empty());
  EXPECT_GE(streamed, 5000u);
  EXPECT_LT(streamed, 100000u);

  // With neither cap nor callback all 100000 bytes arrive and truncated stays false.
  auto whole = perform({.url = server.url("/big")});
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->body.size(), 100000u);
  EXPECT_FALSE(whole->truncated);
}

TEST(Http, PinsAddressesAndRefusesOthersWhenASocketOpens) {
  ScriptedHttpServer server;
  server.answer("/p", {200, {}, "pinned"});
  // A host under .invalid cannot resolve, so the request reaches the server only through the pin
  // mapping that host and port to 127.0.0.1.
  std::string url = "http://preview.invalid:" + std::to_string(server.port()) + "/p";
  Request pinned{.url = url, .pinned = {{"preview.invalid", server.port(), {"127.0.0.1"}}}};
  auto answered = perform(pinned);
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_EQ(answered->body, "pinned");

  // This check refuses loopback, the only address the pin offers, so the second request fails and
  // the server's count stays at one.
  pinned.allow_address = [](const sockaddr* address, socklen_t) {
    return address->sa_family == AF_INET &&
           reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr != htonl(INADDR_LOOPBACK);
  };
  EXPECT_FALSE(perform(pinned).ok());
  EXPECT_EQ(server.request_count(), 1u);
}

// A lone bad byte or a sequence cut short becomes one mark, while the surrogate and overlong
// sequences get a mark for every byte. Valid two- and four-byte sequences pass unchanged.
TEST(Http, LossyUtf8ReplacesEachBadSequenceOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                          // truncated three-byte sequence: one mark
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: each byte
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lossy_utf8(in), out) << in;
}

}  // namespace
}  // namespace workers::http
