// An update through the real program: a copy of it, laid out as an installation in the
// test's own folder, finds an update on a loopback feed, shows the download's progress,
// refuses a tampered archive (in the banner) and one signed for another version (on the
// required-update page), then installs the good one and restarts into it. The pictures are
// left in the build folder.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include "desktop.h"
#include "minisign_tool.h"
#include "tls_server.h"
#include "webdriver.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using workers::testing::TlsAnswer;
using workers::testing::TlsServer;
using workers::testing::base64;

constexpr const char* kRunning = "5.9.156";
constexpr const char* kOffered = "5.9.157";

// What the main window's banner says: its title, its text, and its buttons' labels.
constexpr const char* kBanner = R"JS(
  const box = document.querySelector("#update-banner .update-banner");
  if (!box) return null;
  const bar = box.querySelector('progress[aria-label="Download progress"]');
  return {
    title: box.querySelector("strong")?.textContent ?? "",
    text: box.querySelector("p")?.textContent ?? "",
    detail: box.querySelector(".failure-detail code")?.textContent ?? null,
    buttons: [...box.querySelectorAll("button")].map((b) => b.textContent),
    progress: bar ? bar.value : null,
  };
)JS";
constexpr const char* kPrimaryButton = "#update-banner .update-banner-actions button:not(.secondary)";
// What the required-update page says, when it stands in for the main window.
constexpr const char* kRequiredPage = R"JS(
  const page = document.querySelector("#required-update .required-update");
  if (!page || document.getElementById("required-update").hidden) return null;
  return {
    title: page.querySelector("h1")?.textContent ?? "",
    text: page.querySelector("p")?.textContent ?? "",
    error: page.querySelector(".update-error")?.textContent ?? null,
    detail: page.querySelector(".failure-detail code")?.textContent ?? null,
    buttons: [...page.querySelectorAll("button")].map((b) => b.textContent),
  };
)JS";
constexpr const char* kRequiredButton = "#required-update button:not(.secondary)";

int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    server_ = std::make_unique<TlsServer>(dir_.path());
    if (!server_->ok()) GTEST_SKIP() << "no TLS server on loopback (openssl missing?)";
    ASSERT_TRUE(workers::testing::make_minisign_key(dir_ / "key"));

    // The installation the program runs from, as `make install` lays it out; the build's
    // own program is only copied.
    install_dir_ = dir_ / "opt" / "tavix";
    fs::create_directories(install_dir_ / "bundled-resources" / "python-backend");
    fs::copy_file(PROGRAM_PATH, install_dir_ / "workers");
    gtk_test::write_file(install_dir_ / ".workers-installation", "1\n");
    program_ = read_text(install_dir_ / "workers");

    // The release: a stand-in program that records that it was started, and enough bytes
    // of noise that the download comes in many pieces.
    const fs::path release = dir_ / "release";
    fs::create_directories(release);
    gtk_test::write_file(release / ".workers-installation", "1\n");
    gtk_test::write_file(release / "workers",
                         "#!/bin/sh\necho \"started $*\" > '" + restarted().string() + "'\n");
    ::chmod((release / "workers").c_str(), 0755);
    ASSERT_EQ(sh("head -c 400000 /dev/urandom > '" + (release / "noise").string() + "'"), 0);
    archive_ = dir_ / "update.tar.gz";
    ASSERT_EQ(sh("tar -C '" + release.string() + "' -czf '" + archive_.string() + "' ."), 0);
  }

  fs::path restarted() const { return dir_ / "restarted"; }

  std::map<std::string, std::string> env() const {
    auto e = gtk_test::session_env(dir_, x_.display());
    e["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    e["WORKERS_TEST_UPDATER"] = Json{{"endpoints", {server_->url("/feed.json")}},
                                     {"pubkey", base64(read_text(dir_ / "key.pub"))},
                                     {"ca_file", server_->ca_file().string()}}
                                    .dump();
    return e;
  }

  // Serves `bytes` as the update, signed over `signed_bytes` with `comment`, and a feed that
  // offers kOffered.
  void publish(const std::string& signed_bytes, const std::string& bytes, const std::string& comment,
               std::size_t hold_at = 0, const std::string& min_version = "") {
    const fs::path file = dir_ / "signed.tar.gz", signature = dir_ / "signed.minisig";
    gtk_test::write_file(file, signed_bytes);
    ASSERT_TRUE(workers::testing::minisign_sign(dir_ / "key", file, signature, comment));
    TlsAnswer update{200, {{"Content-Type", "application/gzip"}}, bytes};
    update.hold_at = hold_at;
    server_->answer("/update.tar.gz", update);
    Json feed = {{"version", kOffered},
                 {"notes", "Fixes"},
                 {"pub_date", "2026-12-01T00:00:00Z"},
                 {"url", server_->url("/update.tar.gz")},
                 {"signature", base64(read_text(signature))}};
    if (!min_version.empty()) feed["min_version"] = min_version;
    server_->answer("/feed.json", TlsAnswer{200, {{"Content-Type", "application/json"}}, feed.dump()});
  }

  // The window in the light scheme, then the same state in the dark one.
  void screenshot(gtk_test::WebDriverSession& session, const std::string& name) {
    for (const std::string scheme : {"light", "dark"}) {
      session.execute("document.documentElement.classList.toggle('dark', arguments[0] === 'dark')", {scheme});
      std::this_thread::sleep_for(300ms);  // let the change draw before the picture
      save_screenshot(x_.display(), fs::path(SCREENSHOT_DIR) / (name + (scheme == "light" ? ".png" : "-dark.png")));
    }
    session.execute("document.documentElement.classList.remove('dark')");
  }

  std::optional<XWindow> main_window() const { return main_window_on(x_.display(), true); }

  gtk_test::TempDir dir_;
  gtk_test::Xvfb x_;
  SessionBus bus_;
  std::unique_ptr<TlsServer> server_;
  fs::path install_dir_, archive_;
  std::string program_;
};

TEST_F(Update, IsFoundShowsItsProgressRefusesBadArchivesThenInstallsAndRestarts) {
  const std::string good = read_text(archive_);
  std::string tampered = good;
  tampered[tampered.size() / 2] ^= 0x01;
  // The first archive: signed as it was made, one byte changed since. Held half way, so the
  // download's progress is on screen.
  publish(good, tampered, std::string("timestamp:1\tversion:") + kOffered, good.size() / 2);

  gtk_test::WebDriverSession session((install_dir_ / "workers").string(), {}, env());
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.switch_to("main")) << session.error();
  auto banner = [&] { return session.execute(kBanner); };
  auto banner_says = [&](const std::string& title) {
    return eventually([&] {
      auto b = banner();
      return b.is_object() && b["title"] == title;
    });
  };

  // Found at start, before anyone signed in: the banner stands above the sign-in page.
  ASSERT_TRUE(banner_says("Update available")) << banner().dump();
  EXPECT_EQ(banner(), (Json{{"title", "Update available"},
                            {"text", std::string("Tavix ") + kOffered + " is ready to download."},
                            {"buttons", {"Update", "Later"}},
                            {"detail", nullptr},
                            {"progress", nullptr}}));
  ASSERT_TRUE(main_window()) << "window main is not on screen";
  screenshot(session, "update-available");

  ASSERT_TRUE(session.click(kPrimaryButton)) << session.error();
  ASSERT_TRUE(eventually([&] {
    auto b = banner();
    return b.is_object() && b["title"] == "Downloading update…" && b["progress"].is_number() &&
           b["progress"].get<double>() >= 40;
  })) << banner().dump();
  auto downloading = banner();
  EXPECT_EQ(downloading["text"], std::to_string(downloading["progress"].get<int>()) + "%");
  EXPECT_LT(downloading["progress"].get<double>(), 99);
  EXPECT_EQ(downloading["buttons"], Json::array({"Hide"}));
  screenshot(session, "update-downloading");
  server_->release();

  ASSERT_TRUE(banner_says("Update failed")) << banner().dump();
  // The user reads a sentence; the native text is the detail under it.
  EXPECT_EQ(banner()["text"], "Tavix couldn’t download or install the update. Try again in a moment.");
  EXPECT_EQ(banner()["detail"], "the update's signature does not match the downloaded file");
  EXPECT_EQ(banner()["buttons"], Json::array({"Retry", "Later"}));
  screenshot(session, "update-refused");

  // The second: whole, but signed for another version than the feed offers. This feed no
  // longer supports the running version: the required-update page takes the window over.
  publish(good, good, "timestamp:1\tversion:5.9.150", 0, kOffered);
  ASSERT_TRUE(session.click(kPrimaryButton)) << session.error();  // "Retry" checks again
  auto page = [&] { return session.execute(kRequiredPage); };
  auto page_shows = [&](const std::string& button) {
    return eventually([&] {
      auto p = page();
      return p.is_object() && !p["buttons"].empty() && p["buttons"][0] == button;
    });
  };
  ASSERT_TRUE(page_shows("Update")) << page().dump();
  EXPECT_EQ(page()["title"], "Update Tavix to continue");
  EXPECT_EQ(page()["text"], "This version of Tavix is no longer supported. Install the update to keep working.");
  EXPECT_TRUE(banner().is_null()) << "the banner shows beside the required page";
  ASSERT_TRUE(session.click(kRequiredButton)) << session.error();
  ASSERT_TRUE(page_shows("Try again")) << page().dump();
  EXPECT_EQ(page()["error"], "Tavix couldn’t download or install the update. Try again, or download the installer.");
  EXPECT_EQ(page()["detail"], std::string("the signed update is version 5.9.150, not the ") + kOffered +
                                  " the feed offers");
  EXPECT_EQ(page()["buttons"], Json::array({"Try again", "Download the installer"}));
  screenshot(session, "update-required-refused");

  // Neither refusal touched the installation.
  EXPECT_TRUE(read_text(install_dir_ / "workers") == program_) << "the program was replaced";
  EXPECT_FALSE(fs::exists(install_dir_ / "noise"));
  for (const auto& e : fs::directory_iterator(install_dir_.parent_path())) EXPECT_EQ(e.path(), install_dir_);

  // The good one: "Try again" checks, downloads and installs it; the page offers the restart.
  publish(good, good, std::string("timestamp:1\tversion:") + kOffered, 0, kOffered);
  ASSERT_TRUE(session.click(kRequiredButton)) << session.error();
  ASSERT_TRUE(page_shows("Restart to finish")) << page().dump();
  EXPECT_EQ(page()["buttons"], Json::array({"Restart to finish"}));
  EXPECT_TRUE(fs::exists(install_dir_ / "noise"));
  EXPECT_FALSE(fs::exists(restarted()));
  screenshot(session, "update-ready");

  // Until the restart, the program's folder is still the one it was started from, now holding
  // the new release (its own file was moved away with the old one): another update found
  // meanwhile installs there too. Raw commands: the interface offers none once one is ready.
  auto again = session.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const bridge = window.__WORKERS__;
    (async () => {
      const update = await bridge.invoke("plugin:updater|check", {});
      await bridge.invoke("plugin:updater|download_and_install", {rid: update.rid, onEvent: {channel: "e2e-again"}});
      return "installed";
    })().then((v) => done({ok: v}), (e) => done({error: String(e)}));
  )JS");
  EXPECT_EQ(again, (Json{{"ok", "installed"}}));
  for (const auto& e : fs::directory_iterator(install_dir_.parent_path())) EXPECT_EQ(e.path(), install_dir_);

  auto running = main_window();
  ASSERT_TRUE(running && running->pid > 0);
  // The program may end before the click is answered, so its answer says nothing.
  session.click(kRequiredButton);
  EXPECT_TRUE(wait_gone(static_cast<pid_t>(running->pid), 20s)) << "the program did not end";
  ASSERT_TRUE(eventually([&] { return fs::exists(restarted()); })) << "the installed program was not started";
  EXPECT_EQ(read_text(restarted()).rfind("started", 0), 0u) << read_text(restarted());

  // The build's own program is as it was.
  EXPECT_TRUE(read_text(PROGRAM_PATH) == program_);
}

}  // namespace
}  // namespace e2e
