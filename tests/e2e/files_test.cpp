// The real program's downloads, file opening and file picker, driven through its main page.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "desktop.h"
#include "webdriver.h"

namespace e2e {
namespace {

constexpr const char* kIdentifier = "com.tavix.workers";

// arguments: command, args (an array of byte values is sent as the raw body), headers.
constexpr const char* kInvoke = R"JS(
  const done = arguments[arguments.length - 1];
  const args = Array.isArray(arguments[1]) ? new Uint8Array(arguments[1]) : arguments[1];
  window.__WORKERS__.invoke(arguments[0], args, {headers: arguments[2]})
      .then((v) => done({ok: v}), (e) => done({error: e}));
)JS";

class FilesTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    auto e = gtk_test::session_env(dir_, x_.display());
    e["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    return e;
  }
  std::filesystem::path downloads() const { return dir_ / "home" / "Downloads"; }

  std::optional<XWindow> main_window() const { return main_window_on(x_.display(), true); }

  gtk_test::TempDir dir_;
  gtk_test::Xvfb x_;
  SessionBus bus_;
};

TEST_F(FilesTest, SavesInsideDownloadsAnswersAMissingPathAndOpensAPickerOwnedByMain) {
  gtk_test::WebDriverSession session(PROGRAM_PATH, {}, env());
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.switch_to("main")) << session.error();
  auto invoke = [&](const std::string& command, const Json& args, const Json& headers = Json::object()) {
    return session.execute_async(kInvoke, Json::array({command, args, headers}));
  };

  // A name that climbs out of the folder stays inside it, and never replaces the first file.
  const Json evil = {{"x-file-name", "../../evil.sh"}};
  EXPECT_EQ(invoke("save_download", Json::array({104, 105}), evil), (Json{{"ok", (downloads() / "evil.sh").string()}}));
  EXPECT_EQ(invoke("save_download", Json::array({33}), evil), (Json{{"ok", (downloads() / "evil (1).sh").string()}}));
  EXPECT_EQ(read_text(downloads() / "evil.sh"), "hi");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "evil.sh"));

  std::string missing = (dir_ / "no such file.pdf").string();
  EXPECT_EQ(invoke("open_path", {{"path", missing}}), (Json{{"error", "open_path: path does not exist: " + missing}}));

  // The picker: the call stays open while the dialog is up.
  auto main = main_window();
  ASSERT_TRUE(main) << "window main is not on screen";
  session.execute(R"JS(
    window.__pick = undefined;
    window.__WORKERS__.invoke("pick_files", {extensions: ["pdf"]})
        .then((v) => { window.__pick = {ok: v}; }, (e) => { window.__pick = {error: e}; });
  )JS");
  std::optional<XWindow> dialog;
  ASSERT_TRUE(eventually([&] {
    for (const auto& w : windows_of_class(x_.display(), kIdentifier))
      if (w.viewable && w.id != main->id && w.transient_for == main->id) dialog = w;
    return dialog.has_value();
  })) << "no dialog owned by window main";
  std::this_thread::sleep_for(500ms);  // let it draw before the picture
  auto shot = std::filesystem::path(SCREENSHOT_DIR) / "file-dialog.png";
  save_screenshot(x_.display(), shot);
  EXPECT_TRUE(session.execute("return window.__pick === undefined")) << "answered before the user did";

  // With no window manager the program's own focus request for window main stands: the
  // keyboard is handed to the dialog as a window manager would.
  gtk_test::run("DISPLAY=" + x_.display() + " xdotool mousemove " +
                std::to_string(dialog->x + static_cast<int>(dialog->width) / 2) + " " +
                std::to_string(dialog->y + static_cast<int>(dialog->height) / 2));
  Json answer;
  for (int attempt = 0; attempt < 15 && answer.is_null(); ++attempt) {
    gtk_test::run("DISPLAY=" + x_.display() + " xdotool windowfocus " + std::to_string(dialog->id) + " key Escape");
    if (eventually([&] { return !session.execute("return window.__pick === undefined").get<bool>(); }, 1s))
      answer = session.execute("return window.__pick");
  }
  bool still_open = false;
  for (const auto& w : windows_of_class(x_.display(), kIdentifier))
    if (w.id == dialog->id && w.viewable) still_open = true;
  EXPECT_FALSE(still_open) << "the dialog did not close";
  EXPECT_EQ(answer, (Json{{"ok", nullptr}}));
}

}  // namespace
}  // namespace e2e
