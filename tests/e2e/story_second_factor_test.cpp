// Two-step verification as a user meets it in window main, against a stand-in auth service
// that gives the user an authenticator app: a verify answered without a session is said in
// the form, which stays with the session the sign-in gave; one answered with a session that
// has still not passed the second factor is said in the form within its time limit, over that
// session; a verify that answers only after the form gave it up leaves the user, who got in by
// trying again, in the workspace.
#include <thread>

#include "story.h"

namespace e2e {
namespace {

constexpr const char* kCode = "246810";
constexpr const char* kStoredRefreshToken =
    "JSON.parse(localStorage.getItem('workers-desktop-auth') || 'null')?.refresh_token";
constexpr const char* kShownError = "document.querySelector('.sign-in-form [role=alert]:not([hidden])')?.textContent";

class SecondFactor : public Story {
 protected:
  // The user clicks into the code field, types the code and presses Enter.
  void enter_code(const std::string& code) {
    ASSERT_TRUE(pointer_click_in_main("#second-factor-code", "")) << product_->text_of("main");
    ASSERT_TRUE(product_->wait_for("main", "document.activeElement?.id === 'second-factor-code'"));
    xdotool("key ctrl+a BackSpace");
    xdotool("type --delay 20 " + code);
    xdotool("key Return");
  }
  std::string stored_refresh_token() {
    product_->driver().switch_to("main");
    const Json token = product_->driver().execute(std::string("return ") + kStoredRefreshToken);
    return token.is_string() ? token.get<std::string>() : token.dump();
  }
};

TEST_F(SecondFactor, AVerifyWithoutASessionOrTheSecondLevelIsSaidInTheFormAndALateOneLeavesTheUserInTheWorkspace) {
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  auto& services = p.services();
  services.require_second_factor(kCode);
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in("#second-factor-code")) << p.error();
  const std::string first_level = services.last_issued().refresh_token;

  // Answered at once, with 200 and no session: the sentence, the status under Details, the
  // field back for the next try, and the session the sign-in gave still held.
  services.answer_next_verify(Json::object());
  enter_code(kCode);
  ASSERT_TRUE(
      p.wait_for("main", std::string(kShownError) + " === 'Couldn\u2019t verify the code. Try again in a moment.'"))
      << p.text_of("main");
  EXPECT_EQ(p.driver().execute("return document.querySelector('.sign-in-form .failure-detail code')?.textContent"),
            "Status 200: No session in the answer");
  EXPECT_EQ(p.driver().execute("const f = document.querySelector('#second-factor-code');"
                               " return [!f.disabled, document.activeElement === f]"),
            Json::array({true, true}));
  EXPECT_EQ(stored_refresh_token(), first_level);
  p.driver().execute("document.querySelector('.sign-in-form .failure-detail').open = true");
  p.screenshot("second-factor-no-session");

  // Answered with a well-formed session of the first level: within the form's limit, the
  // sentence, what was wrong under Details, the field back, and that session kept.
  services.verify_next_at_first_level();
  const auto verified = std::chrono::steady_clock::now();
  enter_code(kCode);
  ASSERT_TRUE(p.wait_for("main",
                         "document.querySelector('.sign-in-form .failure-detail code')?.textContent"
                         " === 'Status 200: The session after the verify is still at level aal1'",
                         25s))
      << p.text_of("main");
  EXPECT_LT(std::chrono::steady_clock::now() - verified, std::chrono::seconds(20));
  EXPECT_EQ(p.driver().execute(std::string("return ") + kShownError), "Couldn\u2019t verify the code. Try again in a moment.");
  EXPECT_EQ(p.driver().execute("const f = document.querySelector('#second-factor-code');"
                               " return [!f.disabled, document.activeElement === f]"),
            Json::array({true, true}));
  const auto still_first_level = services.last_issued().refresh_token;
  EXPECT_NE(still_first_level, first_level);
  EXPECT_EQ(stored_refresh_token(), still_first_level);
  ASSERT_TRUE(pointer_click_in_main(".sign-in-form .failure-detail summary", "Details"));
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.sign-in-form .failure-detail').open"));
  std::this_thread::sleep_for(300ms);  // painted
  p.screenshot("second-factor-first-level");

  // Answered only after 30 s: at 20 s the form is given back, the user tries again and gets
  // in, and the late answer, when its time comes, changes nothing.
  services.answer_next_verify(Json::object(), std::chrono::seconds(30));
  const auto sent = std::chrono::steady_clock::now();
  enter_code(kCode);
  ASSERT_TRUE(p.wait_for(
      "main", std::string(kShownError) + " === 'The sign-in service didn\u2019t answer. Try again in a moment.'", 30s))
      << p.text_of("main");
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(28));
  ASSERT_TRUE(pointer_click_in_main(".sign-in-form button[type=submit]", "Verify")) << p.text_of("main");
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.workspace')")) << p.text_of("main");
  const std::string second_level = services.last_issued().refresh_token;
  ASSERT_NE(second_level, first_level);

  std::this_thread::sleep_until(sent + std::chrono::seconds(36));
  EXPECT_TRUE(p.wait_for("main", "document.querySelector('.workspace')", 2s)) << p.text_of("main");
  EXPECT_EQ(stored_refresh_token(), second_level);
  EXPECT_TRUE(p.wait_for("palette", "document.body.innerText.includes('Grace')", 5s)) << p.text_of("palette");
  ASSERT_TRUE(p.driver().switch_to("main"));
  p.screenshot("second-factor-late-answer");
  EXPECT_EQ(services.refusals(), std::vector<std::string>{});
}

}  // namespace
}  // namespace e2e
