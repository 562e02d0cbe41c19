// What the user-road stories share: the real program on a private X server and session bus
// (with a panel's status-notifier host), keys and pointer through xdotool, the program's
// windows as X sees them, and pictures of the screen under the build folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop.h"
#include "webdriver.h"

namespace e2e {

class Story : public ::testing::Test {
 protected:
  static constexpr const char* kIdentifier = "com.tavix.workers";

  std::map<std::string, std::string> env() const {
    auto e = gtk_test::session_env(dir_, x_.display());
    e["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    return e;
  }

  // The program under WebDriver, started with `args` (a link, say) and `more_env`; false with the reason in
  // `error()` when it did not come up with window main's page.
  bool start(const std::vector<std::string>& args = {}, const std::map<std::string, std::string>& more_env = {}) {
    auto e = env();
    for (const auto& [name, value] : more_env) e[name] = value;
    driver_ = std::make_unique<gtk_test::WebDriverSession>(PROGRAM_PATH, args, e);
    if (!driver_->started()) return false;
    // WebDriver's own browsing context is a blank window of the program's, over the others:
    // it goes off the screen, out of the pictures and out of the pointer's way.
    for (const auto& w : windows_of_class(x_.display(), kIdentifier))
      if (w.title.rfind("webdriver-", 0) == 0) xdotool("windowmove " + std::to_string(w.id) + " 4000 0");
    return driver_->switch_to("main");
  }
  gtk_test::WebDriverSession& driver() { return *driver_; }
  std::string error() const { return driver_ ? driver_->error() : "not started"; }

  Json invoke(const std::string& command, const Json& args = Json::object()) {
    return driver_->execute_async(gtk_test::kInvoke, Json::array({command, args}));
  }

  void xdotool(const std::string& args) const { gtk_test::run("DISPLAY=" + x_.display() + " xdotool " + args); }

  std::optional<XWindow> window(const std::function<bool(const XWindow&)>& match) const {
    for (const auto& w : windows_of_class(x_.display(), kIdentifier))
      if (match(w)) return w;
    return std::nullopt;
  }
  std::optional<XWindow> main_window() const {
    return window([](const XWindow& w) { return w.title == "Tavix" && w.width >= 900; });
  }
  static bool viewable(const std::optional<XWindow>& w) { return w && w->viewable; }

  // A picture of the whole screen, as <build folder>/screenshots/<name>.png; its path.
  std::filesystem::path screenshot(const std::string& name) const {
    auto folder = std::filesystem::path(SCREENSHOT_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    auto file = folder / (name + ".png");
    std::filesystem::remove(file);
    gtk_test::run("import -display " + x_.display() + " -window root " + file.string() + " 2>/dev/null");
    return file;
  }

  gtk_test::TempDir dir_;
  gtk_test::Xvfb x_;
  SessionBus bus_;
  StatusWatcher watcher_{bus_.address()};
  std::unique_ptr<gtk_test::WebDriverSession> driver_;
};

}  // namespace e2e
