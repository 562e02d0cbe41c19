// "This computer" in window main with the local agent running: the permission flags its state
// holds, each by name, and one not granted requested with the pointer, which reaches the agent
// and shows granted once the state is read again.
#include "story.h"

namespace e2e {
namespace {

constexpr const char* kPermissions =
    "return [...document.querySelectorAll('.permissions li')].map((row) => [row.querySelector('.permission-name').textContent,"
    " row.querySelector('.permission-state').textContent, row.querySelector('button')?.disabled ?? null])";

class ComputerStory : public Story {};

TEST_F(ComputerStory, APermissionNotGrantedIsRequestedFromTheAgentAndThenShowsGranted) {
  auto& p = product({.backend = true});
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  const Json before = Json::parse(R"([["Microphone", "Granted", null], ["Screen recording", "Not granted", false]])");
  ASSERT_TRUE(eventually([&] { return p.driver().switch_to("main") && p.driver().execute(kPermissions) == before; }, 30s))
      << p.driver().execute(kPermissions) << p.text_of("main");
  p.screenshot("computer-permissions");

  ASSERT_TRUE(pointer_click_in_main(".permissions button", "Request"));
  EXPECT_TRUE(eventually([&] {
    auto report = p.backend_report(1s);
    return report && report->values("permission") == std::vector<std::string>{"screen_recording"};
  })) << "the request did not reach the agent";
  const Json after = Json::parse(R"([["Microphone", "Granted", null], ["Screen recording", "Granted", null]])");
  EXPECT_TRUE(eventually([&] { return p.driver().execute(kPermissions) == after; })) << p.driver().execute(kPermissions);
  EXPECT_EQ(p.driver().execute("return document.querySelectorAll('[role=alert]').length"), 0);
  p.screenshot("computer-permissions-granted");
}

}  // namespace
}  // namespace e2e
