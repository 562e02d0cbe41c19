#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth_refresh/oauth_listener.h"
#include "raw_client.h"

namespace workers::auth_refresh {
namespace {

using namespace std::chrono_literals;
using testing::raw_exchange;
using testing::RawClient;

// Links delivered by the listener, in order.
struct Delivered {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> links;
  DeliverLink sink() {
    return [this](const std::string& link) {
      std::lock_guard lock(mutex);
      links.push_back(link);
      arrived.notify_all();
    };
  }
  // The link comes after the listener has let go of its port.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(5), [&] { return links.size() >= count; });
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return links;
  }
};

class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    options.port = 0;
    options.idle_poll = 20ms;
    options.clock = clock;
  }
  void TearDown() override {
    // End a listener a test left running so no thread outlives its state.
    clock->advance(std::chrono::seconds(options.lifetime) + 5s);
    EXPECT_TRUE(state.wait_until_stopped(5s));
  }
  uint16_t start() {
    auto port = start_oauth_listener(state, delivered.sink(), options);
    EXPECT_TRUE(port.ok()) << port.error();
    return port.ok() ? *port : 0;
  }
  // The browser got the success page, and its query was delivered, the only link.
  void expect_served(const std::optional<std::string>& answer, const std::string& query) {
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, oauth_callback_answer(false));
    ASSERT_TRUE(delivered.wait_for(1));
    EXPECT_EQ(delivered.taken(), std::vector<std::string>{std::string(OAUTH_CALLBACK_LINK_PREFIX) + query});
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  OAuthListenerOptions options;
  OAuthListenerState state;
  Delivered delivered;
};

std::string get(const std::string& target, const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

TEST(OAuthListenerConstants, AreThoseThePageNames) {
  EXPECT_EQ(OAUTH_CALLBACK_PORT, 19742);
  EXPECT_EQ(OAUTH_LISTENER_LIFETIME, 600s);
  EXPECT_EQ(OAUTH_IDLE_POLL, 200ms);
  EXPECT_EQ(OAUTH_CONNECTION_DEADLINE, 10s);
  EXPECT_EQ(OAUTH_MAX_REQUEST_LINE, 8192u);
  EXPECT_EQ(OAUTH_MAX_HEADERS, 1u << 20);
  EXPECT_EQ(OAUTH_MAX_OPEN_CONNECTIONS, 64u);
  OAuthListenerOptions defaults;
  EXPECT_EQ(defaults.port, 19742);
  EXPECT_EQ(defaults.lifetime, 600s);
}

TEST(OAuthListenerPages, AreByteExact) {
  const std::string success = oauth_callback_page(false);
  const std::string failure = oauth_callback_page(true);
  EXPECT_EQ(success.size(), 390u);
  EXPECT_EQ(failure.size(), 387u);
  EXPECT_EQ(success,
            "<!doctype html><meta charset=utf-8><title>Back to Tavix</title><body style=\"font-family:system-ui;"
            "display:grid;place-items:center;height:100vh;margin:0;background:#090b0c;color:#f9fbfb\"><div "
            "style=\"text-align:center\"><h1 style=\"font-size:1.1rem;font-weight:600\">Back to Tavix</h1><p "
            "style=\"color:#a1a1aa;font-size:.9rem\">You can close this tab \xE2\x80\x94 Tavix is finishing your "
            "sign-in.</p></div>");
  EXPECT_EQ(oauth_callback_answer(true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
            "Content-Length: 387\r\nConnection: close\r\n\r\n" + failure);
}

TEST(OAuthCallbackQuery, NeedsACodeOrErrorPiece) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"code=abc&state=xyz", true}, {"state=x&error=denied", true}, {"&&code=", true},
      {"", false},                  {"xcode=1", false},             {"Code=1", false},
      {"state=code=1", false},      {"code", false},                {"a=1&&b=2", false},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(is_oauth_callback_query(query), expected) << query;
}

TEST_F(Listener, ServesTheCallbackDeliversTheRawQueryAndStops) {
  struct Case {
    std::string request;
    bool failed;
    std::string link;
    bool end_stream = false;  // the peer ends its side after the line
  };
  const std::vector<Case> cases = {
      {get("/callback?code=abc&state=xyz"), false, "workers://auth/callback?code=abc&state=xyz"},
      {get("/callback?error=access_denied&error_description=Denied"), true,
       "workers://auth/callback?error=access_denied&error_description=Denied"},
      {get("/callback?code=1&error=x"), true, "workers://auth/callback?code=1&error=x"},
      {get("/callback?code=1", "POST"), false, "workers://auth/callback?code=1"},
      {get("/callback?code=a%2Fb+c&next=%2F"), false, "workers://auth/callback?code=a%2Fb+c&next=%2F"},
      // A line that ends at the end of the stream, with no line feed.
      {"GET /callback?code=eof", false, "workers://auth/callback?code=eof", true},
  };
  for (const Case& c : cases) {
    uint16_t port = start();
    RawClient browser(port);
    ASSERT_TRUE(browser.send(c.request));
    if (c.end_stream) browser.shutdown_write();
    auto answer = browser.read_until_closed();
    ASSERT_TRUE(answer) << c.request;
    EXPECT_EQ(*answer, oauth_callback_answer(c.failed)) << c.request;
    ASSERT_TRUE(state.wait_until_stopped(5s));
    EXPECT_FALSE(testing::listening_on(port)) << "nothing listens once the callback was served";
    ASSERT_TRUE(delivered.wait_for(&c - cases.data() + 1));
    EXPECT_EQ(delivered.taken().back(), c.link);
  }
  EXPECT_EQ(delivered.taken().size(), cases.size());
}

TEST_F(Listener, ClosesWhatIsNotACallbackWithoutAnswerAndKeepsWaiting) {
  uint16_t port = start();
  const std::vector<std::string> unanswered = {
      get("/callback"), get("/callback?"), get("/Callback?code=1"), get("/callback?xcode=1"), get("/favicon.ico"),
      "GET\r\n", "", "GET /callback?code=\xFF\xFE HTTP/1.1\r\n",
      // One byte more than the line may hold.
      "GET /callback?code=" + std::string(OAUTH_MAX_REQUEST_LINE - 29, 'a') + " HTTP/1.1\r\n",
  };
  for (const std::string& request : unanswered) {
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    client.send(request);
    client.shutdown_write();
    auto answer = client.read_until_closed();
    ASSERT_TRUE(answer) << "closed: " << request.substr(0, 40);
    EXPECT_EQ(*answer, "") << request.substr(0, 40);
  }
  EXPECT_TRUE(state.running());
  EXPECT_TRUE(delivered.taken().empty());
  auto served = raw_exchange(port, get("/callback?code=ok"));
  ASSERT_TRUE(served);
  EXPECT_EQ(*served, oauth_callback_answer(false));
}

TEST_F(Listener, ASlowSenderLosesItsSlotAtTheConnectionDeadline) {
  options.connection_deadline = 300ms;
  uint16_t port = start();
  RawClient slow(port);
  ASSERT_TRUE(slow.connected());
  // Trickles bytes forever: a per-read timeout would never fire.
  std::thread trickle([&] {
    for (int i = 0; i < 20; ++i) {
      if (!slow.send("G")) return;
      std::this_thread::sleep_for(50ms);
    }
  });
  auto started = std::chrono::steady_clock::now();
  auto served = raw_exchange(port, get("/callback?code=late"), 5s);
  trickle.join();
  ASSERT_TRUE(served);
  EXPECT_EQ(*served, oauth_callback_answer(false));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
}

TEST_F(Listener, IdleConnectionsDelayNoCallback) {
  // Long enough that none of the idle connections runs out while the test lasts.
  options.connection_deadline = 60s;
  uint16_t port = start();
  // More idle peers than are read at once: the newest of them and the browser still get in.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (std::size_t i = 0; i < OAUTH_MAX_OPEN_CONNECTIONS + 36; ++i) {
    idle.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(idle.back()->connected());
    if (i % 2) idle.back()->send("GET /callback?code=");  // half a line, never finished
  }
  auto served = raw_exchange(port, get("/callback?code=now"), 5s);
  ASSERT_TRUE(served) << "the callback waited behind idle connections";
  expect_served(served, "code=now");
}

TEST_F(Listener, NoConnectionThatBeganItsRequestIsClosedToMakeRoom) {
  // A flood of connections that send nothing, while the browser's request is under way.
  options.connection_deadline = 60s;
  uint16_t port = start();
  RawClient browser(port);
  ASSERT_TRUE(browser.send("GET /callback?"));
  ASSERT_TRUE(browser.wait_taken());
  const std::size_t beyond = 36;
  std::vector<std::unique_ptr<RawClient>> idle;
  for (std::size_t i = 0; i + 1 < OAUTH_MAX_OPEN_CONNECTIONS + beyond; ++i) {
    idle.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(idle.back()->connected());
  }
  // Each connection beyond the slots has closed one by the time that many are closed.
  const auto until = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    std::size_t closed = browser.closed_by_peer();
    for (const auto& client : idle) closed += client->closed_by_peer();
    if (closed >= beyond) break;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << closed << " closed";
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(browser.send("code=abc&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  expect_served(browser.read_until_closed(), "code=abc&state=s");
}

TEST_F(Listener, WithEverySlotTakenByABegunRequestANewcomerWaitsForOne) {
  options.connection_deadline = 60s;
  uint16_t port = start();
  std::vector<std::unique_ptr<RawClient>> begun;
  for (std::size_t i = 0; i < OAUTH_MAX_OPEN_CONNECTIONS; ++i) {
    begun.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(begun.back()->send("GET /callback?"));
    ASSERT_TRUE(begun.back()->wait_taken());
  }
  RawClient browser(port);
  ASSERT_TRUE(browser.send(get("/callback?code=waited")));
  ASSERT_TRUE(browser.wait_taken());
  // One of them hangs up: the browser gets in, neither closed nor lost.
  begun.front().reset();
  expect_served(browser.read_until_closed(), "code=waited");
}

// A browser's request as it comes back from the sign-in page, `size` bytes in all: its
// cookies for 127.0.0.1 (from any program on this machine, whatever its port) fill it up.
std::string browser_request(const std::string& line, std::size_t size) {
  std::string head = line +
                     "Host: 127.0.0.1:19742\r\nConnection: keep-alive\r\nUpgrade-Insecure-Requests: 1\r\n"
                     "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko)\r\n"
                     "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                     "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n"
                     "Accept-Encoding: gzip, deflate, br\r\nAccept-Language: en-GB,en;q=0.9\r\nCookie: ";
  const std::string end = "\r\n\r\n";
  std::string cookies;
  for (int i = 0; head.size() + cookies.size() + end.size() < size; ++i)
    cookies += (i ? "; session_" : "session_") + std::to_string(i) + "=" + std::string(40, 'a' + i % 26);
  cookies.resize(size - head.size() - end.size());
  return head + cookies + end;
}

TEST_F(Listener, ReadsTheWholeRequestBeforeClosing) {
  // What is left unread at the close turns it into a reset, and the browser shows an error
  // instead of the page. Only the request line is capped: a callback is served whatever
  // the size of the headers behind it.
  struct Case {
    std::string line;
    std::size_t size;
    std::optional<bool> failed;  // none: closed without an answer
  };
  const Case cases[] = {
      {"GET /favicon.ico HTTP/1.1\r\n", 6000, std::nullopt},
      {"GET /favicon.ico HTTP/1.1\r\n", 70000, std::nullopt},
      {"GET /callback?code=big HTTP/1.1\r\n", 6000, false},
      {"GET /callback?error=big HTTP/1.1\n", 6000, true},
      {"GET /callback?code=big&state=s HTTP/1.1\r\n", 9791, false},
      {"GET /callback?code=big&state=s HTTP/1.1\r\n", 70000, false},
      {"GET /callback?code=big&state=s HTTP/1.1\r\n", 600000, false},
      // A line of the most that is read, with its line feed.
      {"GET /callback?code=" + std::string(OAUTH_MAX_REQUEST_LINE - 30, 'x') + " HTTP/1.1\r\n", 20000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 30) + " " + std::to_string(c.line.size()) + "+" + std::to_string(c.size));
    uint16_t port = start();
    RawClient browser(port);
    const std::string request = browser_request(c.line, c.size);
    ASSERT_EQ(request.size(), c.size);
    // Sent from a thread: past the socket buffers, the listener must read while we send.
    std::thread sender([&] { browser.send(request); });
    auto answer = browser.read_until_closed();
    sender.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, c.failed ? oauth_callback_answer(*c.failed) : "");
    EXPECT_FALSE(browser.was_reset());
    if (!c.failed) {
      // Closed unanswered; the listener waits on. The callback ends it for the next case.
      EXPECT_TRUE(state.running());
      ASSERT_TRUE(raw_exchange(port, get("/callback?code=next")));
    }
    ASSERT_TRUE(state.wait_until_stopped(5s));
  }
  // Each case delivered one link: its own callback's, or the one that ended it.
  ASSERT_TRUE(delivered.wait_for(std::size(cases)));
  const auto links = delivered.taken();
  EXPECT_EQ(links[1], "workers://auth/callback?code=next");
  EXPECT_EQ(links[5], "workers://auth/callback?code=big&state=s");
  EXPECT_EQ(links[6], "workers://auth/callback?code=big&state=s");
}

TEST_F(Listener, HeadersThatNeverEndHoldNoOneUp) {
  // Read up to a bound, not to the connection's deadline: the callback is served there,
  // and anything else closed.
  options.connection_deadline = 3s;
  for (const bool callback : {true, false}) {
    SCOPED_TRACE(callback ? "callback" : "favicon");
    uint16_t port = start();
    RawClient browser(port);
    std::thread endless([&] {
      const std::string line = callback ? "GET /callback?code=endless HTTP/1.1\r\n" : "GET /favicon.ico HTTP/1.1\r\n";
      if (!browser.send(line + "Cookie: ")) return;
      const std::string cookies(65536, 'c');
      while (browser.send(cookies)) {
      }
    });
    auto answer = browser.read_until_closed();
    endless.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, callback ? oauth_callback_answer(false) : "");
    if (!callback) {
      ASSERT_TRUE(raw_exchange(port, get("/callback?code=next")));
    }
    ASSERT_TRUE(state.wait_until_stopped(5s));
  }
  EXPECT_EQ(delivered.taken(),
            (std::vector<std::string>{"workers://auth/callback?code=endless", "workers://auth/callback?code=next"}));
}

TEST_F(Listener, ASecondStartOnlyMovesTheDeadline) {
  uint16_t port = start();
  uint64_t first_deadline = state.deadline();
  clock->advance(100s);
  auto again = start_oauth_listener(state, delivered.sink(), options);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, port);
  EXPECT_EQ(state.deadline(), first_deadline + 100);
  // Past the first deadline but not the second: still listening.
  clock->advance(550s);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(state.running());
  EXPECT_TRUE(testing::listening_on(port));
}

TEST_F(Listener, EndsAfterItsDeadlineAndAStartBindsAnew) {
  options.port = 0;
  uint16_t port = start();
  clock->advance(601s);
  ASSERT_TRUE(state.wait_until_stopped(5s));
  EXPECT_FALSE(testing::listening_on(port));
  options.port = port;
  EXPECT_EQ(start(), port);
  EXPECT_TRUE(testing::listening_on(port));
}

TEST_F(Listener, RestartsAtOnceAfterServing) {
  // The listener lets go of its port before it answers, so a start right behind a
  // served callback binds a listener of its own: it is neither refused by a socket
  // still open nor handed the one about to leave.
  uint16_t port = start();
  options.port = port;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(raw_exchange(port, get("/callback?code=" + std::to_string(i))));
    auto again = start_oauth_listener(state, delivered.sink(), options);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(state.running());
  }
}

TEST_F(Listener, APortHeldElsewhereIsAnErrorAndALaterStartTriesAgain) {
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  options.port = ntohs(address.sin_port);

  auto refused = start_oauth_listener(state, delivered.sink(), options);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Address already in use");
  EXPECT_FALSE(state.running());

  ::close(holder);
  EXPECT_EQ(start(), options.port);
  EXPECT_TRUE(state.running());
}

}  // namespace
}  // namespace workers::auth_refresh
