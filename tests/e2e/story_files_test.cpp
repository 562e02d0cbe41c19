// Files and notices as a user meets them in window main: a stored file saved to Downloads and
// shown in its folder (by the desktop's file manager, played by a script of the test's own),
// a link's preview card, and a notification on the desktop. The interface has no screen of
// its own for these yet, so the page's bridge is driven the way the interface drives it.
#include "notification_server.h"
#include "story.h"

namespace e2e {
namespace {

class FilesAndNotices : public Story {
 protected:
  // The desktop's default handler of folders: records each folder it is asked to open.
  void install_file_manager() {
    const auto& dir = product_->dir();
    auto script = dir / "file-manager";
    gtk_test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "data" / "applications");
    gtk_test::write_file(dir / "data" / "applications" / "test-files.desktop",
                         "[Desktop Entry]\nType=Application\nName=Files\nExec=" + script.string() +
                             " %u\nMimeType=inode/directory;\n");
    // The configuration folder's list is the product's (its browser) and the program's own.
    gtk_test::write_file(dir / "data" / "applications" / "mimeapps.list",
                         "[Default Applications]\ninode/directory=test-files.desktop\n");
  }
  std::string opened() const { return read_text(product_->dir() / "opened"); }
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

}  // namespace
}  // namespace e2e
