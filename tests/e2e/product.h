// The product as a user meets it, for the stories: the real program on a private X server
// and session bus, in a home of its own, pointed at stand-ins for the hosted services, with
// a "system browser" that only records the addresses the program opens, and (on request)
// the fake local backend installed as the packaged one.
//
//   e2e::Product product({.backend = true});
//   if (auto why = product.unavailable()) GTEST_SKIP() << *why;
//   ASSERT_TRUE(product.start()) << product.error();
//   ASSERT_TRUE(product.sign_in()) << product.error();     // lands on the workspace screen
//   product.screenshot("workspace");                       // <build folder>/screenshots/workspace.png
//   product.driver().switch_to("palette"); ...
//
// A story that signs in takes the CTest RESOURCE_LOCK workers_callback_port; one with the
// backend also workers_backend_port. `unavailable()` names a fixed port that another program
// holds, so the story skips at once instead of failing.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop.h"
#include "stand_in_services.h"
#include "webdriver.h"

namespace e2e {

struct ProductOptions {
  // Install the fake local backend (tests/fixtures/fake_backend) as the packaged backend.
  bool backend = false;
  // More environment for the program (and the backend it starts).
  std::map<std::string, std::string> env = {};
  // The program's arguments (a link, say).
  std::vector<std::string> args = {};
  // Services the desktop's session bus starts on demand.
  std::vector<BusService> bus_services = {};
};

// The fake backend's report: its "key=value" lines (later lines of a key win in `fields`;
// `all` keeps each one), and its environment.
struct BackendReport {
  std::map<std::string, std::string> fields;
  std::multimap<std::string, std::string> all;
  std::map<std::string, std::string> env;
  std::vector<std::string> values(const std::string& key) const;
};

class Product {
 public:
  static constexpr const char* kIdentifier = "com.tavix.workers";
  static constexpr uint16_t kCallbackPort = 19742;
  static constexpr uint16_t kBackendPort = 18751;

  explicit Product(ProductOptions options = {});
  ~Product();
  Product(const Product&) = delete;
  Product& operator=(const Product&) = delete;

  // Why the product cannot run here now (a fixed port held by someone else), or none.
  std::optional<std::string> unavailable() const;
  // Starts the program under WebKitWebDriver and waits for window main's page.
  bool start();
  const std::string& error() const { return error_; }

  gtk_test::WebDriverSession& driver() { return *driver_; }
  workers::testing::StandInServices& services() { return services_; }
  const gtk_test::TempDir& dir() const { return dir_; }
  const std::string& display() const { return x_.display(); }
  // The private session bus, for a desktop panel of the test's own (StatusWatcher).
  const std::string& bus_address() const { return bus_.address(); }

  // Invokes a command from the current window's page: {ok: value} or {error: text}.
  Json invoke(const std::string& command, const Json& args = Json::object());
  // Runs `expression` in window `label` until it is truthy; switches to that window.
  bool wait_for(const std::string& label, const std::string& expression, std::chrono::milliseconds timeout = 30s);
  // The page's visible text in window `label`.
  std::string text_of(const std::string& label);

  // Every address the program handed to the system browser, in order.
  std::vector<std::string> opened_urls() const;

  // The whole browser sign-in as the user does it: "Sign in with your browser" in window
  // main, approve the authorize page that opened, the browser's return to the loopback
  // callback, then window main's workspace screen (or the screen `lands_on` selects).
  bool sign_in(const std::string& lands_on = ".workspace");

  // A picture of the whole screen, under the build folder's screenshots/; its path.
  std::filesystem::path screenshot(const std::string& name);

  // The fake backend's report, once it has one (waits up to `timeout`).
  std::optional<BackendReport> backend_report(std::chrono::milliseconds timeout = 30s);

 private:
  bool fail(std::string why);
  void install_browser();

  ProductOptions options_;
  gtk_test::TempDir dir_;
  gtk_test::Xvfb x_;
  SessionBus bus_;
  workers::testing::StandInServices services_;
  std::unique_ptr<gtk_test::WebDriverSession> driver_;
  std::string error_;
  std::vector<pid_t> backends_;  // every backend process seen, ended with the product
};

BackendReport parse_backend_report(const std::string& text);

}  // namespace e2e
