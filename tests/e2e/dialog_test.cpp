// The shell's file dialogs on a private X server: owned by the calling window, filtered by
// extension, answered with local paths, or with nothing when cancelled.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "desktop.h"

namespace e2e {
namespace {

using gtk_test::Child;

constexpr const char* kIdentifier = "test.workers.dialogs";

class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"report.pdf", "Scan.PDF", "notes.txt"}) gtk_test::write_file(files() / name, "");
    auto env = gtk_test::session_env(dir_, x_.display());
    // GTK's own chooser (no portal here) opens in the program's folder rather than in the
    // recent files, so the listing is known.
    env["GSETTINGS_BACKEND"] = "keyfile";
    gtk_test::write_file(dir_ / "config" / "glib-2.0" / "settings" / "keyfile",
                         "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");
    harness_ = std::make_unique<Child>(
        std::vector<std::string>{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", files().string(), DIALOG_HARNESS_PATH},
        env);
    auto ready = harness_->wait_line([](const Json& l) { return l.contains("ready"); });
    ASSERT_TRUE(ready) << "the harness did not start";
    main_ = (*ready)["window"];
  }

  std::filesystem::path files() const { return dir_ / "files"; }

  // Opens a dialog; answers its number and its window once it is on screen.
  std::pair<int, std::optional<XWindow>> open(const Json& request) {
    auto shown = harness_->request(request);
    if (!shown || !(*shown)["error"].is_null()) return {0, std::nullopt};
    int id = (*shown)["reply"];
    std::optional<XWindow> dialog;
    eventually([&] {
      for (const auto& w : windows_of_class(x_.display(), kIdentifier))
        if (w.viewable && w.id != main_ && w.width > 100 && !seen_.count(w.id)) dialog = w;
      return dialog.has_value();
    });
    if (!dialog) return {id, std::nullopt};
    seen_.insert(dialog->id);
    // With no window manager the keyboard follows the pointer.
    run("mousemove " + std::to_string(dialog->x + static_cast<int>(dialog->width) / 2) + " " +
        std::to_string(dialog->y + static_cast<int>(dialog->height) / 2));
    return {id, dialog};
  }

  // Presses `keys` until dialog `id` answers (the chooser may still be listing the folder).
  std::optional<Json> answer_with(int id, const std::string& keys) {
    auto is_answer = [id](const Json& l) { return l.value("answer", 0) == id; };
    for (int attempt = 0; attempt < 15; ++attempt) {
      run("key " + keys);
      if (auto answer = harness_->wait_line(is_answer, 1s)) return (*answer)["paths"];
    }
    return std::nullopt;
  }

  void run(const std::string& args) const {
    std::string command = "DISPLAY=" + x_.display() + " xdotool " + args;
    if (FILE* pipe = popen(command.c_str(), "r")) pclose(pipe);
  }

  gtk_test::TempDir dir_;
  gtk_test::Xvfb x_;
  std::unique_ptr<Child> harness_;
  unsigned long main_ = 0;
  std::set<unsigned long> seen_;
};

TEST_F(FileDialogTest, ChoosesFilteredFilesAFolderOrNothing) {
  auto [files_id, dialog] = open({{"filters", {{{"name", "Documents"}, {"extensions", {"pdf"}}}}}});
  ASSERT_TRUE(dialog) << "no dialog window";
  EXPECT_EQ(dialog->transient_for, main_) << "not owned by window main";
  // Everything the filter lets through, whatever the letter case: not the text file.
  auto chosen = answer_with(files_id, "ctrl+a Return");
  ASSERT_TRUE(chosen && chosen->is_array()) << (chosen ? chosen->dump() : "no answer");
  auto paths = chosen->get<std::vector<std::string>>();
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{(files() / "Scan.PDF").string(), (files() / "report.pdf").string()}));

  auto [cancelled_id, cancelled] = open({{"multiple", false}});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(answer_with(cancelled_id, "Escape"), Json(nullptr));

  auto [folder_id, folder] = open({{"folder", true}});
  ASSERT_TRUE(folder);
  EXPECT_EQ(answer_with(folder_id, "Return"), Json::array({files().string()}));

  // A window that is not there: the dialog opens on its own all the same.
  auto [alone_id, alone] = open({{"parent", "nowhere"}});
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->transient_for, 0u);
  EXPECT_EQ(answer_with(alone_id, "Escape"), Json(nullptr));
}

}  // namespace
}  // namespace e2e
