// The pickers on the simulated desktop: what each command shows and answers, and every way a
// picker can fail to open.
#include <gtest/gtest.h>

#include <thread>

#include "../app/app_fixture.h"
#include "dialogs/pick.h"

namespace workers::dialogs {
namespace {

using shell::Json;
// The start of the line written to standard error whenever a picker cannot open; the failure text
// follows it.
constexpr const char* kStderrPrefix = "[workers] the system file dialog could not be opened: ";

// start() brings up the simulated app before each test; dialogs() is the simulated desktop's
// picker, which records each dialog it shows and answers with the choice queued by answer_next.
class PickTest : public app::testing::AppTest {
 protected:
  void SetUp() override { start(); }
  shell::sim::SimFileDialogs& dialogs() { return shell::sim::file_dialogs(sim); }
};

// Each case queues the user's choice, calls the command from the palette window and checks both
// the answer and the dialog shown. A cancelled choice answers null, pick_folder answers one path
// and pick_files a list. Missing or null extensions show no filter, an empty list still shows a
// Documents filter with no extensions, and given extensions pass through as written, case kept.
TEST_F(PickTest, AnswersTheChoiceOrNullAndShowsTheFilterAsGiven) {
  struct Case {
    const char* command;
    Json args;
    std::optional<std::vector<std::string>> choice;
    Json answer;
    std::vector<shell::FileFilter> filters;
  };
  const std::vector<Case> cases = {
      {"pick_files", Json::object(), std::nullopt, nullptr, {}},
      {"pick_files", {{"extensions", nullptr}}, std::vector<std::string>{"/a.pdf"}, Json::array({"/a.pdf"}), {}},
      {"pick_files", {{"extensions", Json::array()}}, std::vector<std::string>{"/a", "/b"}, Json::array({"/a", "/b"}),
       {{"Documents", {}}}},
      {"pick_files", {{"extensions", {"pdf", "TXT"}}}, std::nullopt, nullptr, {{"Documents", {"pdf", "TXT"}}}},
      {"pick_files", Json::object(), std::vector<std::string>{"/caf\xFF.txt"}, Json::array({"/caf\xEF\xBF\xBD.txt"}), {}},
      {"pick_folder", Json::object(), std::vector<std::string>{"/home/me/Music"}, "/home/me/Music", {}},
      {"pick_folder", Json::object(), std::nullopt, nullptr, {}},
  };
  for (const auto& c : cases) {
    dialogs().answer_next(c.choice);
    auto answer = call(c.command, c.args, "palette");
    EXPECT_TRUE(answer.ok) << c.command << c.args << answer.value;
    EXPECT_EQ(answer.value, c.answer) << c.command << c.args;
    // back() is this case's dialog, since every case opens one.
    const auto shown = dialogs().shown().back();
    EXPECT_EQ(shown.parent_label, "palette");
    EXPECT_EQ(shown.folder, std::string(c.command) == "pick_folder");
    ASSERT_EQ(shown.filters.size(), c.filters.size()) << c.args;
    for (std::size_t i = 0; i < c.filters.size(); ++i) {
      EXPECT_EQ(shown.filters[i].name, c.filters[i].name);
      EXPECT_EQ(shown.filters[i].extensions, c.filters[i].extensions);
    }
  }
}

// A text, a list holding a number and an object are each refused as extensions; a refusal writes
// nothing to standard error, and no dialog is ever shown.
TEST_F(PickTest, ExtensionsThatAreNotAListOfTextsAreRefusedBeforeAnyDialog) {
  for (const Json& extensions : {Json("pdf"), Json::array({1}), Json::object()}) {
    ::testing::internal::CaptureStderr();
    auto answer = call("pick_files", Json{{"extensions", extensions}});
    EXPECT_FALSE(answer.ok) << extensions;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_TRUE(dialogs().shown().empty());
}

// There are three ways a picker fails to start: the simulated call fails, the chooser throws with
// a message, or it throws without one, which is reported as unknown panic. Each writes the
// prefixed line to standard error and answers that same text as the error.
TEST_F(PickTest, ADialogThatCannotStartIsReportedAndAnswersItsText) {
  struct Case {
    std::function<void()> arrange;
    std::string text;
  };
  const Case cases[] = {
      {[&] { sim.fail_call("pick_files_dialog", "no display"); }, "no display"},
      {[&] { dialogs().throw_next("chooser broke"); }, "chooser broke"},
      {[&] { dialogs().throw_next(std::nullopt); }, "unknown panic"},
  };
  for (const auto& c : cases) {
    // Cleared before each case so that a failure set for an earlier case cannot decide this one.
    sim.clear_failures();
    c.arrange();
    ::testing::internal::CaptureStderr();
    auto answer = call("pick_files", Json::object());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kStderrPrefix + c.text + "\n");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.text);
  }
  // The loop goes on: the next dialog opens.
  sim.clear_failures();
  dialogs().answer_next(std::vector<std::string>{"/x"});
  EXPECT_EQ(call("pick_files", Json::object()).value, Json::array({"/x"}));
}

// pick runs on its own thread and posts a job to the simulated loop. Once that job is queued, or
// after at most 10 seconds, the loop is ended with the job unrun. pick must then answer
// kDroppedRequest, write it to standard error and show no dialog.
TEST_F(PickTest, AJobTheLoopDropsUnrunAnswersThatTheRequestWasDropped) {
  Result<Chosen> result = Chosen();
  ::testing::internal::CaptureStderr();
  std::thread task([&] { result = pick(sim, folder_dialog("main")); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!sim.has_queued_jobs() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  sim.end();
  task.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(kStderrPrefix) + kDroppedRequest + "\n");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kDroppedRequest);
  EXPECT_TRUE(dialogs().shown().empty());

  // Once the loop is gone a post fails at once, with the loop's own text.
  ::testing::internal::CaptureStderr();
  // After end(), pick fails at once with kEventLoopGone; its standard-error line is captured only
  // to keep it out of the test output.
  auto late = pick(sim, folder_dialog("main"));
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), kEventLoopGone);
}

}  // namespace
}  // namespace workers::dialogs
