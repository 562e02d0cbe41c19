#include <gtest/gtest.h>

#include "app_fixture.h"
#include "lib/deep_links.h"
#include "windows/windows.h"

namespace workers::app {
namespace {

using shell::Json;

class Navigation : public testing::AppTest {
 protected:
  void SetUp() override { start(); }
};

TEST_F(Navigation, MainWindowKeepsAppRoutesAndLetsForeignPagesLoadInPlace) {
  struct Case {
    const char* url;
    bool allowed;
    std::optional<std::string> reported;
  };
  const Case cases[] = {
      {"workers-app://localhost/index.html#/drive", true, {}},
      {"workers-app://localhost/", true, {}},
      {"workers-app://localhost", true, {}},
      {"workers-app://localhost/drive?tab=2", false, "/drive?tab=2"},
      {"workers-app://localhost/drive?", false, "/drive?"},
      {"workers-app://localhost/a%20b#frag", false, "/a%20b"},
      {"WORKERS-APP://localhost/drive", false, "/drive"},
      {"http://localhost:5174/settings", false, "/settings"},
      {"http://localhost:5174/", true, {}},
      // Not the app: these load in place, with no bridge, and nothing is reported or opened.
      {"workers-app://other/drive", true, {}},
      {"workers-app://localhost:1/drive", true, {}},
      // Hosts the engine gives origins of their own, though they name the same host.
      {"workers-app://LOCALHOST/drive", true, {}},
      {"workers-app://local%68ost/drive", true, {}},
      {"workers-app://localhost./drive", true, {}},
      {"http://localhost/drive", true, {}},
      {"http://localhost:5175/settings", true, {}},
      {"https://localhost:5174/settings", true, {}},
      {"https://example.com/page", true, {}},
      {"smb://host/share", true, {}},
      {"not a url", true, {}},
  };
  for (const auto& c : cases) {
    sim.window("main")->events.clear();
    EXPECT_EQ(windows::guard_main_navigation(sim, c.url), c.allowed) << c.url;
    // The page hears of it only after the decision: what it asks for while the navigation is
    // still being decided, the engine cancels.
    EXPECT_TRUE(sim.window("main")->events.empty()) << c.url;
    sim.pump();
    auto& events = sim.window("main")->events;
    if (c.reported) {
      ASSERT_EQ(events.size(), 1u) << c.url;
      EXPECT_EQ(events[0], (std::pair<std::string, Json>{"workers://web-navigation", *c.reported})) << c.url;
    } else {
      EXPECT_TRUE(events.empty()) << c.url;
    }
  }
  EXPECT_TRUE(sim.opened_urls().empty()) << "the guard never opens a page elsewhere";
  EXPECT_TRUE(sim.window("palette")->events.empty()) << "only main hears of its navigations";
}

TEST_F(Navigation, AppUrlsAreTheWholeAppOriginOnly) {
  EXPECT_TRUE(windows::is_app_url(sim, "workers-app://localhost/index.html"));
  for (const char* url : {"workers-app://other/", "workers-app://localhost.evil/", "http://localhost/",
                          "http://localhost:5174/", "mailto:a@b.c", "null", "workers-app://LOCALHOST/index.html",
                          "workers-app://local%68ost/index.html", "workers-app://localhost./index.html"})
    EXPECT_FALSE(windows::is_app_url(sim, url)) << url;
  // A page at one of those hosts hears no event, as a foreign page would not.
  for (const char* origin : {"workers-app://local%68ost", "workers-app://LOCALHOST", "workers-app://localhost."}) {
    sim.window("main")->page_origin = origin;
    sim.window("main")->events.clear();
    ASSERT_TRUE(sim.emit("ping", 1).ok());
    EXPECT_TRUE(sim.window("main")->events.empty()) << origin;
  }
}

TEST_F(Navigation, LinksFromTheSystemDeliverOnlyTheFirstOfAValidList) {
  auto& pending = sim.state<PendingDeepLink>();
  struct Case {
    std::vector<std::string> urls;
    std::optional<std::string> delivered;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"workers://worker/1", "workers://worker/2"}, "workers://worker/1"},
      {{"workers://worker/1", "not a url"}, std::nullopt},
      {{"WORKERS://channel/x"}, "workers://channel/x"},
  };
  for (const auto& c : cases) {
    pending.link.reset();
    shell::sim::deep_links(sim).open(c.urls);
    EXPECT_EQ(pending.link, c.delivered);
  }
  // A second launch's link arrives through the guard's callback only, once.
  pending.link.reset();
  sim.window("main")->events.clear();
  on_second_instance(sim, {"/usr/bin/workers", "--x", "workers://channel/7", "workers://worker/8"}, "/");
  EXPECT_EQ(pending.link, "workers://channel/7");
  EXPECT_EQ(sim.window("main")->events.size(), 1u);
}

// What a launch's arguments deliver, the same at the first launch and at a later one.
const std::pair<std::vector<std::string>, std::optional<std::string>> kLaunchLinks[] = {
    // Schemes match without regard to case; the rest of the link is handed on as written.
    {{"/usr/bin/workers", "WORKERS://Channel/7"}, "workers://Channel/7"},
    {{"/usr/bin/workers", "Workers://worker/1", "workers://worker/2"}, "workers://worker/1"},
    {{"/usr/bin/workers", "workers:///x"}, "workers:///x"},
    {{"/usr/bin/workers", "workers://"}, "workers://"},
    {{"/usr/bin/workers", "workers://place/home?q=a b"}, "workers://place/home?q=a b"},
    {{"/usr/bin/workers", "workers://worker/%41/../x"}, "workers://worker/%41/../x"},
    {{"/usr/bin/workers", "--x", "workers:channel/7", "workers://channel/8"}, "workers://channel/8"},
    {{"/usr/bin/workers", "workers:channel/7", "workersx://a", "xworkers://a", "--workers://a"}, std::nullopt},
};

TEST_F(Navigation, ASecondLaunchDeliversItsLinkByTheFirstLaunchsRule) {
  auto& pending = sim.state<PendingDeepLink>();
  for (const auto& [argv, delivered] : kLaunchLinks) {
    pending.link.reset();
    on_second_instance(sim, argv, "/");
    EXPECT_EQ(pending.link, delivered) << argv.back();
  }
}

TEST(FirstLaunch, DeliversItsLinkByTheSecondLaunchsRule) {
  int n = 0;
  for (const auto& [argv, delivered] : kLaunchLinks) {
    shell::sim::SimShell sim;
    sim.set_startup_args(argv);
    ASSERT_FALSE(build_app(sim, testing::test_options(setup_app, "com.tavix.workers.launch" + std::to_string(++n)))
                     .has_value());
    ::testing::internal::CaptureStderr();
    sim.begin(handle_run_event);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sim.state<PendingDeepLink>().link, delivered) << argv.back();
    sim.request_exit(0);
    sim.pump();
  }
}

}  // namespace
}  // namespace workers::app
