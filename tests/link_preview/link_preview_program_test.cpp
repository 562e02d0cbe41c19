// The real program's link_preview, through the page bridge: a page of a loopback server
// reached by a name that the test build resolves to it, and the loopback addresses that a
// link names itself, refused before any connection is opened.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "http_server.h"
#include "webdriver.h"

namespace {

using gtk_test::kInvoke;

using gtk_test::Json;
using namespace std::chrono_literals;

// A listener on the backend's port that accepts nothing: connections wait in its queue,
// where the test can see whether one arrived.
class QuietListener {
 public:
  explicit QuietListener(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~QuietListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool listening() const { return fd_ >= 0; }
  uint16_t port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
  // Takes every connection waiting now; answers how many there were.
  int drain() {
    int count = 0;
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 0) == 1) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) break;
      ::close(client);
      ++count;
    }
    return count;
  }

 private:
  int fd_ = -1;
};

TEST(LinkPreviewProgram, PreviewsALoopbackPageByNameAndRefusesLoopbackLinks) {
  // A backend of an earlier test may still be on its way out.
  std::optional<QuietListener> backend_port;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;; std::this_thread::sleep_for(100ms)) {
    backend_port.emplace(18751);
    if (backend_port->listening() || std::chrono::steady_clock::now() > deadline) break;
  }
  if (!backend_port->listening()) GTEST_SKIP() << "port 18751 is taken by another program";
  workers::testing::ScriptedHttpServer pages;
  pages.answer("/article", {200,
                            {{"Content-Type", "text/html; charset=utf-8"}},
                            R"(<html><head><title>Fallback</title>
                               <meta property="og:title" content="A &quot;real&quot; page">
                               <meta name="twitter:description" content="Told by the card">
                               <meta property="og:image" content="/cover.png"></head></html>)"});

  gtk_test::TempDir dir;
  gtk_test::Xvfb x;
  auto env = gtk_test::session_env(dir, x.display());
  env["WORKERS_TEST_PREVIEW_HOSTS"] = "www.pages.test";
  gtk_test::WebDriverSession session(PROGRAM_PATH, {}, env);
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.switch_to("main")) << session.error();
  auto invoke = [&](const std::string& url) {
    return session.execute_async(kInvoke, Json::array({"link_preview", {{"url", url}}}));
  };

  const std::string link = "http://www.pages.test:" + std::to_string(pages.port()) + "/article";
  EXPECT_EQ(invoke(link), Json::parse(R"({"ok":{"domain":"pages.test","title":"A \"real\" page",
                                       "description":"Told by the card","image":"/cover.png"}})"));
  ASSERT_EQ(pages.request_count(), 1u);
  EXPECT_EQ(pages.requests()[0].header("user-agent"), "Mozilla/5.0 (compatible; Twitterbot/1.0)");

  // The backend's port is refused by its address; so is any other loopback service, which
  // never sees a connection. (The interface's status poll probes the backend's port itself,
  // so the quiet listener that counts is one of the test's own.)
  EXPECT_EQ(invoke("http://127.0.0.1:18751/"),
            Json({{"error", "link_preview: refused non-public address 127.0.0.1"}}));
  QuietListener other(0);
  ASSERT_TRUE(other.listening());
  const std::string port = std::to_string(other.port());
  EXPECT_EQ(invoke("http://127.0.0.1:" + port + "/"),
            Json({{"error", "link_preview: refused non-public address 127.0.0.1"}}));
  Json local = invoke("http://localhost:" + port + "/");
  EXPECT_TRUE(local == Json({{"error", "link_preview: refused non-public address 127.0.0.1"}}) ||
              local == Json({{"error", "link_preview: refused non-public address ::1"}}))
      << local.dump();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(other.drain(), 0) << "a refused link reached the listener";
  EXPECT_EQ(invoke("ftp://www.pages.test/"), Json({{"error", "link_preview: only http and https"}}));
  // A call without a text `url` is refused by the argument reader before any step.
  for (const Json& args : {Json::object(), Json{{"url", 7}}}) {
    Json refused = session.execute_async(kInvoke, Json::array({"link_preview", args}));
    EXPECT_EQ(refused.value("error", "").rfind("invalid args", 0), 0u) << refused.dump();
  }
  EXPECT_EQ(pages.request_count(), 1u);
}

}  // namespace
