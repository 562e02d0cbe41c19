// The assistant and the wake word as a user meets them in window main, with the fake local
// backend: a message whose reply streams in word by word, a notification for a reply that
// finished while window main was in the background, who is listening for the wake word, and
// what a stopped backend or a refused hand-over costs the backend while the user waits, a
// question kept for a backend that could not start, answered once it does, when the toast
// that said so is gone, and what "Start & connect" says when another program holds the
// backend's port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "notification_server.h"
#include "raw_client.h"
#include "story.h"

namespace e2e {
namespace {

using workers::testing::StandInServices;

class AssistantStory : public Story {
 protected:
  // The place link the palette's "New Assistant chat" sends, so the workspace shows the assistant.
  void open_assistant() {
    product_->driver().switch_to("main");
    product_->invoke("show_main_window", {{"workerId", nullptr}, {"channelId", nullptr}, {"place", "assistant"}});
  }

  bool assistant_ready() {
    return product_->wait_for("main", "document.querySelector('.assistant-composer textarea')?.offsetParent", 60s);
  }

  // Types a message into the assistant's box the way a user does, and sends it with Enter.
  void send(const std::string& message) {
    auto& driver = product_->driver();
    driver.switch_to("main");
    driver.execute("const box = document.querySelector('.assistant-composer textarea'); box.focus(); box.value = arguments[0];"
                   "box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));",
                   Json::array({message}));
  }

  // The requests the backend saw, "METHOD path" each, in order.
  std::vector<std::string> requests() {
    auto report = product_->backend_report(1s);
    return report ? report->values("request") : std::vector<std::string>{};
  }
  std::size_t count(const std::string& request) {
    auto all = requests();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), request));
  }

  // A message the backend sends its "/ws" listeners, as the wake word's listener does.
  static bool wake(const Json& message) {
    workers::testing::RawClient client(Product::kBackendPort);
    return client.connected() && client.send("wake " + message.dump() + "\n");
  }

  // Closing window main only hides it: the page is then in the background.
  bool hide_main() {
    auto w = main_window();
    return w && gtk_test::send_close_request(product_->display(), w->id) &&
           eventually([&] { return !viewable(main_window()); });
  }
};

TEST_F(AssistantStory, AMessageStreamsItsReplyAndAReplyFinishedInTheBackgroundIsNotified) {
  auto& p = product({.backend = true, .env = {{"FAKE_BACKEND_REPLY_DELAY_MS", "400"}}});
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  NotificationServer notices(p.bus_address(), /*body_markup=*/false);
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  open_assistant();
  ASSERT_TRUE(assistant_ready()) << p.text_of("main");

  send("Plan the team offsite");
  // The first words show while the rest is still on its way.
  const std::string reply = "document.querySelector('.assistant-turn[data-role=assistant]')";
  ASSERT_TRUE(p.wait_for("main", reply + "?.dataset.state === 'streaming' && " + reply + ".innerText.startsWith('You said:')"))
      << p.text_of("main");
  EXPECT_NE(p.driver().execute("return " + reply + ".innerText.trim()"), "You said: Plan the team offsite");
  p.screenshot("assistant-streaming");
  ASSERT_TRUE(p.wait_for("main", reply + "?.dataset.state === 'done' && " + reply +
                                     ".innerText.trim() === 'You said: Plan the team offsite'"))
      << p.text_of("main");
  // The conversation the backend made of it is in the list.
  EXPECT_TRUE(p.wait_for("main", "[...document.querySelectorAll('.assistant-entry')].some((e) => e.textContent.includes('Plan the team offsite'))"))
      << p.text_of("main");
  EXPECT_EQ(count("POST /chat/agent/completions"), 1u);
  p.screenshot("assistant-reply");

  // The next reply finishes while window main is in the background: the desktop is told.
  send("And the budget");
  const std::string last = "[...document.querySelectorAll('.assistant-turn[data-role=assistant]')].at(-1)";
  ASSERT_TRUE(p.wait_for("main", last + "?.dataset.state === 'streaming' && " + last + ".innerText.trim() !== ''"));
  ASSERT_TRUE(hide_main());
  bool notified = eventually(
      [&] {
        for (const auto& n : notices.wait(1, 1s))
          if (n.summary == "Assistant" && n.body == "You said: And the budget") return true;
        return false;
      },
      30s);
  EXPECT_TRUE(notified) << "no notification for the reply finished in the background";
}

TEST_F(AssistantStory, AWakeWordShowsWhoIsListeningUntilItStopsOrFallsSilent) {
  auto& p = product({.backend = true});
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  // Window main listens on the backend's socket once the backend holds the session.
  ASSERT_TRUE(eventually([&] {
    auto report = p.backend_report(1s);
    if (!report) return false;
    auto sockets = report->values("socket");
    return std::find(sockets.begin(), sockets.end(), "/ws") != sockets.end();
  }, 60s)) << p.text_of("main");

  const std::string grace = StandInServices::kGraceId;
  const std::string indicator = "document.querySelector('.listening-worker[data-worker-id=\"" + grace + "\"]')";
  ASSERT_TRUE(wake({{"type", "wake_word"}, {"worker_id", grace}, {"listening", true}, {"text", "book a room"}}));
  ASSERT_TRUE(p.wait_for("main", indicator + "?.innerText.includes('book a room')")) << p.text_of("main");
  EXPECT_TRUE(p.wait_for("main", indicator + ".innerText.includes('Grace')")) << p.text_of("main");
  p.screenshot("wake-word-listening");

  ASSERT_TRUE(wake({{"type", "wake_word"}, {"worker_id", grace}, {"listening", false}}));
  EXPECT_TRUE(p.wait_for("main", "!" + indicator)) << p.text_of("main");

  // A worker that falls silent without saying so stops showing after 30 s.
  ASSERT_TRUE(wake({{"type", "wake_word"}, {"worker_id", grace}, {"listening", true}, {"text", "what is"}}));
  ASSERT_TRUE(p.wait_for("main", indicator));
  const auto shown_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(p.wait_for("main", "!" + indicator, 45s));
  EXPECT_GE(std::chrono::steady_clock::now() - shown_at, 28s);
  p.screenshot("wake-word-cleared");
}

TEST_F(AssistantStory, ARefusedHandOverCostsTheBackendOneRequestPer15Seconds) {
  for (const char* setting : {"FAKE_BACKEND_REFUSE_CALLBACK", "FAKE_BACKEND_HIDE_USER"}) {
    SCOPED_TRACE(setting);
    auto& p = product({.backend = true, .env = {{setting, "1"}}});
    if (auto why = p.unavailable()) GTEST_SKIP() << *why;
    ASSERT_TRUE(p.start()) << p.error();
    ASSERT_TRUE(p.sign_in()) << p.error();
    open_assistant();
    ASSERT_TRUE(eventually([&] { return count("POST /api/tavix/callback") >= 1; }, 60s)) << p.text_of("main");
    const std::size_t status_before = count("GET /api/tavix/status");
    std::this_thread::sleep_for(31s);
    // The first hand-over, one 15 s later and one 30 s later: not one per status answer.
    EXPECT_LE(count("POST /api/tavix/callback"), 3u);
    EXPECT_GE(count("POST /api/tavix/callback"), 2u);
    // The status is read every 2 s, and once after each hand-over.
    EXPECT_LE(count("GET /api/tavix/status") - status_before, 20u);
    if (std::string(setting) == "FAKE_BACKEND_REFUSE_CALLBACK") {
      EXPECT_TRUE(p.wait_for("main", "document.querySelector('.assistant-area')?.innerText.includes('did not take your session')"))
          << p.text_of("main");
      EXPECT_TRUE(p.wait_for("main", "!document.querySelector('.assistant-area .spinner')"));
      p.screenshot("assistant-hand-over-refused");
    }
    product_.reset();
  }
}

// The backend stops, and cannot start again, while the assistant is shown: the question the
// user sends stays in the box, the assistant says what it needs with the way to start it, and
// the toast that says why starting failed leaves the box and its buttons free. Once it can
// start again, "Start & connect" in the window at its smallest brings it back: the toast
// leaves, and the question sent again is answered in full sight.
TEST_F(AssistantStory, AQuestionTheStoppedAgentNeverTookStaysInTheBoxAndIsAnsweredOnceItStartsWithoutTheToast) {
  auto& p = product({.backend = true});
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  open_assistant();
  ASSERT_TRUE(assistant_ready()) << p.text_of("main");
  const auto program = p.dir() / "app" / "bundled-resources" / "python-backend" / "main" / "main";
  const auto aside = p.dir() / "backend-set-aside";
  std::filesystem::rename(program, aside);
  {
    workers::testing::RawClient client(Product::kBackendPort);
    ASSERT_TRUE(client.connected() && client.send("exit\n"));
  }
  ASSERT_TRUE(eventually([] { return !workers::testing::listening_on(Product::kBackendPort); }));

  // The user clicks into the box and asks.
  const Json box = p.driver().execute(
      "const r = document.querySelector('.assistant-composer textarea').getBoundingClientRect();"
      " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]");
  auto w = main_window();
  ASSERT_TRUE(w && box.is_array()) << box;
  xdotool("mousemove " + std::to_string(w->x + box[0].get<int>()) + " " + std::to_string(w->y + box[1].get<int>()) + " click 1");
  ASSERT_TRUE(p.wait_for("main", "document.activeElement?.matches('.assistant-composer textarea')"));
  xdotool("type --delay 20 'Plan the team offsite'");
  xdotool("key Return");
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.assistant-away')")) << p.text_of("main");
  EXPECT_EQ(p.driver().execute("return document.querySelector('.assistant-composer textarea').value"), "Plan the team offsite");
  EXPECT_EQ(p.driver().execute("return document.querySelectorAll('.assistant-turn').length"), 0);
  EXPECT_EQ(p.driver().execute("return document.querySelector('.assistant-away p').textContent"),
            "Your assistant needs Tavix running on this computer. Start it here, then send your message again.");
  p.screenshot("assistant-away");

  // Starting fails here: its toast stays, clear of the box, Send, "Attach files…" and the
  // notice's own button.
  ASSERT_TRUE(p.driver().click(".assistant-away button")) << p.driver().error();
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.toast-error .failure-detail')", 60s)) << p.text_of("main");
  EXPECT_EQ(p.driver().execute(R"JS(
    return [...document.querySelectorAll('.assistant-composer textarea, .assistant-composer button, .assistant-away button')].every((e) => {
      const r = e.getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === e;
    }))JS"),
            true);
  p.screenshot("assistant-away-toast");

  // Asked for 800x600, window main goes as small as it allows (920x600); the agent can start
  // again, and the user starts it.
  w = main_window();
  ASSERT_TRUE(w);
  xdotool("windowsize " + std::to_string(w->id) + " 800 600");
  ASSERT_TRUE(eventually([&] { return p.driver().execute("return innerHeight") == 600; }))
      << p.driver().execute("return [innerWidth, innerHeight]");
  std::filesystem::rename(aside, program);
  ASSERT_TRUE(pointer_click_in_main(".assistant-away button", "")) << p.text_of("main");
  ASSERT_TRUE(p.wait_for("main", "!document.querySelector('.toast')", 60s)) << p.text_of("main");
  ASSERT_TRUE(assistant_ready()) << p.text_of("main");

  // The question is still in the box: Enter sends it, and the answer shows with nothing over it.
  ASSERT_TRUE(pointer_click_in_main(".assistant-composer textarea", "")) << p.text_of("main");
  ASSERT_TRUE(p.wait_for("main", "document.activeElement?.matches('.assistant-composer textarea')"));
  xdotool("key Return");
  const std::string reply = "document.querySelector('.assistant-turn[data-role=assistant]')";
  ASSERT_TRUE(p.wait_for("main", reply + "?.dataset.state === 'done' && " + reply +
                                     ".innerText.trim() === 'You said: Plan the team offsite'", 60s))
      << p.text_of("main");
  EXPECT_EQ(p.driver().execute("const r = " + reply + ".getBoundingClientRect();"
                               " return " + reply + ".contains(document.elementFromPoint(r.left + 8, r.bottom - 8))"),
            true);
  EXPECT_EQ(p.driver().execute("return document.querySelectorAll('.toast').length"), 0);
  p.screenshot("assistant-answers-after-start");
}

// The interface's requests to the backend's address, counted in window main's page.
constexpr const char* kCountBackendRequests = R"JS(
  window.__backendRequests = [];
  const seen = (url) => { if (String(url).includes("127.0.0.1:18751")) window.__backendRequests.push(String(url)); };
  const pageFetch = window.fetch;
  window.fetch = function (input, init) { seen(input instanceof Request ? input.url : input); return pageFetch.call(this, input, init); };
  const PageSocket = window.WebSocket;
  window.WebSocket = function (url, protocols) { seen(url); return new PageSocket(url, protocols); };
)JS";

TEST_F(AssistantStory, AStoppedBackendIsToldPlainlyAndCostsNoRequests) {
  // No backend is installed, so it stays stopped however often it is started.
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  open_assistant();
  p.driver().switch_to("main");
  p.driver().execute(kCountBackendRequests);
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.assistant-area')?.innerText.includes('Tavix is not running on this computer')"))
      << p.text_of("main");
  std::this_thread::sleep_for(20s);
  EXPECT_EQ(p.driver().execute("return window.__backendRequests"), Json::array());
  // Said plainly, with no spinner beside it, and the way to start it.
  EXPECT_EQ(p.driver().execute("return !!document.querySelector('.assistant-area .spinner')"), false);
  EXPECT_EQ(p.driver().execute("return document.querySelector('.assistant-area button.primary')?.textContent"), "Start & connect");
  p.screenshot("assistant-not-running");
}

// Another program listening on the backend's port: the user reads which port and why, and
// the shell's own text is the detail under it.
TEST_F(AssistantStory, StartAndConnectNamesTheHeldPort) {
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(Product::kBackendPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The stories before it leave their backend's connections waiting out their close on this port.
  const int reuse = 1;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(other, 8) != 0) {
    ::close(other);
    GTEST_SKIP() << "127.0.0.1:" << Product::kBackendPort << " is taken; this story must hold it itself";
  }
  // It takes every connection and says nothing, as long as the story runs.
  std::thread answering([other] {
    for (int peer; (peer = ::accept4(other, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) ::close(peer);
  });
  struct Quit {
    int fd;
    std::thread& thread;
    ~Quit() {
      ::shutdown(fd, SHUT_RDWR);
      thread.join();
      ::close(fd);
    }
  } quit{other, answering};
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  // The "this computer" panel at home still offers the start.
  const std::string start = "[aria-labelledby='computer-title'] button.primary";
  ASSERT_TRUE(p.wait_for("main", "document.querySelector(\"" + start + "\")")) << p.text_of("main");
  ASSERT_TRUE(p.driver().click(start)) << p.driver().error();
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.toast-error strong')?.textContent === "
                                 "'Port 18751 is held by another process'"))
      << p.text_of("main");
  const Json detail = p.driver().execute("return document.querySelector('.toast-error .failure-detail code')?.textContent");
  ASSERT_TRUE(detail.is_string()) << detail;
  EXPECT_EQ(detail.get<std::string>().rfind("port 18751 is held by another process — ", 0), 0u) << detail;
  p.screenshot("computer-port-held");
}

}  // namespace
}  // namespace e2e
