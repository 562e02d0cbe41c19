// Files and notices as a user meets them in window main: a stored file saved to Downloads and
// shown in its folder (by the desktop's file manager, played by a script of the test's own,
// also when the bus's file manager never answers),
// XML opened in its program or shown when that program is the browser, a link's preview
// card, and a notification on the desktop. The interface has no screen of its own for these
// yet, so the page's bridge is driven the way the interface drives it.
#include "notification_server.h"
#include "story.h"

namespace e2e {
namespace {

class FilesAndNotices : public Story {
 protected:
  // The desktop's default handler of folders: records each folder it is asked to open.
  // `defaults` are more lines of the desktop's default programs.
  void install_file_manager(const std::string& defaults = "") {
    const auto& dir = product_->dir();
    auto script = recording_program("file-manager", "opened");
    std::filesystem::create_directories(dir / "data" / "applications");
    gtk_test::write_file(dir / "data" / "applications" / "test-files.desktop",
                         "[Desktop Entry]\nType=Application\nName=Files\nExec=" + script.string() +
                             " %u\nMimeType=inode/directory;\n");
    // The configuration folder's list is the product's (its browser) and the program's own.
    gtk_test::write_file(dir / "data" / "applications" / "mimeapps.list",
                         "[Default Applications]\ninode/directory=test-files.desktop\n" + defaults);
  }
  std::string opened() const { return read_text(product_->dir() / "opened"); }
  // A program of the desktop that records each file it is asked to open in `record`.
  std::filesystem::path recording_program(const std::string& name, const std::string& record) {
    auto script = product_->dir() / name;
    gtk_test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/" + record + "\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
  }
};

// The interface's download: the bytes with the file's name in a header.
constexpr const char* kSave = R"JS(
  const done = arguments[arguments.length - 1];
  window.__WORKERS__.invoke("save_download", new TextEncoder().encode(arguments[0]),
                            {headers: {"x-file-name": arguments[1]}})
      .then((v) => done({ok: v}), (e) => done({error: e}));
)JS";

// The interface's notice: permission asked first, then the notification.
constexpr const char* kNotify = R"JS(
  const done = arguments[arguments.length - 1];
  const invoke = window.__WORKERS__.invoke;
  (async () => {
    let granted = (await invoke("plugin:notification|is_permission_granted")) === true;
    if (!granted) granted = (await invoke("plugin:notification|request_permission")) === "granted";
    if (granted) await invoke("plugin:notification|notify", {options: {title: arguments[0], body: arguments[1]}});
    return granted;
  })().then((v) => done({ok: v}), (e) => done({error: String(e)}));
)JS";

TEST_F(FilesAndNotices, ASavedFileIsShownInItsFolderALinkIsPreviewedAndANoticeReachesTheDesktop) {
  auto& p = product({.env = {{"WORKERS_TEST_PREVIEW_HOSTS", "docs.example.test"}}});
  NotificationServer notices(p.bus_address(), /*body_markup=*/false);
  gtk_test::HttpServer pages;
  pages.add("/plan", R"(<html><head><title>Plan</title><meta property="og:title" content="Quarterly plan">
                        <meta property="og:description" content="What we ship next"></head></html>)");
  install_file_manager();
  ASSERT_TRUE(p.start()) << p.error();
  auto& driver = p.driver();

  // Saved twice under one name: the second copy does not replace the first.
  const auto downloads = p.dir() / "home" / "Downloads";
  Json first = driver.execute_async(kSave, Json::array({"first", "Quarterly plan.pdf"}));
  Json second = driver.execute_async(kSave, Json::array({"second", "Quarterly plan.pdf"}));
  ASSERT_EQ(first, Json({{"ok", (downloads / "Quarterly plan.pdf").string()}})) << driver.error();
  ASSERT_EQ(second, Json({{"ok", (downloads / "Quarterly plan (1).pdf").string()}}));
  EXPECT_EQ(read_text(downloads / "Quarterly plan.pdf"), "first");
  EXPECT_EQ(read_text(downloads / "Quarterly plan (1).pdf"), "second");

  // "Show in Files": no file manager answers on the session bus, so its folder opens in the
  // desktop's folder handler.
  EXPECT_EQ(p.invoke("reveal_path_in_finder", {{"path", second["ok"]}}), Json({{"ok", nullptr}}));
  ASSERT_TRUE(eventually([&] { return !opened().empty(); })) << "the folder was not opened";
  EXPECT_EQ(opened(), downloads.string() + "\n");

  // A link in a message gets its card.
  const std::string link = "http://docs.example.test:" + std::to_string(pages.port()) + "/plan";
  EXPECT_EQ(p.invoke("link_preview", {{"url", link}}),
            Json::parse(R"({"ok": {"domain": "docs.example.test", "title": "Quarterly plan",
                                   "description": "What we ship next", "image": null}})"));

  // A notice: granted, and on the desktop under the program's name.
  EXPECT_EQ(driver.execute_async(kNotify, Json::array({"Ada Lovelace", "Sent you the plan"})), Json({{"ok", true}}));
  auto shown = notices.wait(1, 20s);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].app_name, "Tavix");
  EXPECT_EQ(shown[0].summary, "Ada Lovelace");
  EXPECT_EQ(shown[0].body, "Sent you the plan");
}

// XML opens in its program unless that program is the browser, which would run the script
// inside: a report whose program is an editor that also lists HTML pages opens in the
// editor, and an outline whose program is an "Open with" entry the desktop made for a custom
// command running the browser is shown in its folder, the browser never handed it.
TEST_F(FilesAndNotices, XmlOpensInItsProgramUnlessThatProgramIsTheBrowser) {
  auto& p = product();
  const auto& dir = p.dir();
  const auto editor = recording_program("editor", "edited");
  std::filesystem::create_directories(dir / "data" / "applications");
  gtk_test::write_file(dir / "data" / "applications" / "test-editor.desktop",
                       "[Desktop Entry]\nType=Application\nName=Editor\nExec=" + editor.string() +
                           " %F\nMimeType=text/plain;text/html;application/xml;\n");
  // The browser is the product's own stand-in: browser.sh, which takes http and https links.
  gtk_test::write_file(dir / "data" / "applications" / "userapp-browser-7QK2ZD.desktop",
                       "[Desktop Entry]\nType=Application\nName=browser\nNoDisplay=true\nExec=" +
                           (dir / "browser.sh").string() + " %f\nMimeType=text/x-opml+xml;\n");
  install_file_manager("application/xml=test-editor.desktop\ntext/x-opml+xml=userapp-browser-7QK2ZD.desktop\n");
  const auto documents = dir / "home" / "Documents";
  const std::string script = "<h:script xmlns:h=\"http://www.w3.org/1999/xhtml\">alert(1)</h:script>";
  gtk_test::write_file(documents / "report.xml", "<?xml version=\"1.0\"?>\n<report>" + script + "</report>\n");
  gtk_test::write_file(documents / "outline.opml",
                       "<?xml version=\"1.0\"?>\n<opml version=\"2.0\"><body>" + script + "</body></opml>\n");
  ASSERT_TRUE(p.start()) << p.error();

  EXPECT_EQ(p.invoke("open_path", {{"path", (documents / "report.xml").string()}}), Json({{"ok", nullptr}}));
  EXPECT_TRUE(eventually([&] { return read_text(dir / "edited") == (documents / "report.xml").string() + "\n"; }))
      << "the editor was not given the report";

  EXPECT_EQ(p.invoke("open_path", {{"path", (documents / "outline.opml").string()}}), Json({{"ok", nullptr}}));
  EXPECT_TRUE(eventually([&] { return opened() == documents.string() + "\n"; })) << "its folder was not opened";
  EXPECT_EQ(p.opened_urls(), std::vector<std::string>{});
  EXPECT_EQ(read_text(dir / "edited"), (documents / "report.xml").string() + "\n");
}

// The desktop's file manager is installed, but its program never takes its name (hung, or
// waiting for something), so the bus holds the call until it gives up on the start (25 s):
// "Show in Files" opens the folder once the file manager has had its few seconds instead.
TEST_F(FilesAndNotices, ShowInFilesOpensTheFolderWhenTheFileManagerDoesNotAnswerInTime) {
  // It waits as long as the bus that started it runs, and never takes the name.
  auto& p = product({.bus_services = {{"org.freedesktop.FileManager1",
                                       "/bin/sh -c 'while kill -0 \"$PPID\" 2>/dev/null; do sleep 0.2; done'"}}});
  install_file_manager();
  const auto documents = p.dir() / "home" / "Documents";
  gtk_test::write_file(documents / "plan.pdf", "%PDF-1.4\n");
  ASSERT_TRUE(p.start()) << p.error();

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(p.invoke("reveal_path_in_finder", {{"path", (documents / "plan.pdf").string()}}), Json({{"ok", nullptr}}));
  const auto waited = std::chrono::steady_clock::now() - asked;
  // Not at once: the bus did hold the call for the file manager's start.
  EXPECT_GE(waited, 3s) << "the file manager was not waited for";
  EXPECT_LT(waited, 10s) << "the reveal waited for the bus to give up on the file manager";
  EXPECT_TRUE(eventually([&] { return opened() == documents.string() + "\n"; })) << "the folder was not opened";
}

}  // namespace
}  // namespace e2e
