#include "product.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "raw_client.h"

namespace e2e {

namespace fs = std::filesystem;
using workers::testing::listening_on;
using workers::testing::query_parameters;
using workers::testing::raw_exchange;

// Multimap keeps equal keys in insertion order, so values come back in the order the report listed
// them.
std::vector<std::string> BackendReport::values(const std::string& key) const {
  std::vector<std::string> out;
  auto [begin, end] = all.equal_range(key);
  for (auto it = begin; it != end; ++it) out.push_back(it->second);
  return out;
}

// Lines without '=' are skipped. An env line splits again at its next '=', so 'env=PATH=/bin' sets
// env["PATH"] to "/bin" and goes into neither fields nor all. Other lines split at the first '=',
// so 'a=b=c' gives key "a" and value "b=c".
BackendReport parse_backend_report(const std::string& text) {
  BackendReport report;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "env") {
      auto inner = value.find('=');
      if (inner != std::string::npos) report.env[value.substr(0, inner)] = value.substr(inner + 1);
      continue;
    }
    report.fields[key] = value;
    report.all.emplace(key, value);
  }
  return report;
}

// options_ is declared before bus_, so bus_ reads the options already moved in.
Product::Product(ProductOptions options) : options_(std::move(options)), bus_(options_.bus_services) {}

Product::~Product() {
  // The WebDriver session ends first, so the program is shutting down before its backends are
  // waited on.
  driver_.reset();
  // The program ends its backend; one it could not end must not keep the fixed port.
  for (pid_t pid : backends_)
    if (!wait_gone(pid, 5s)) kill(pid, SIGKILL);
}

std::optional<std::string> Product::unavailable() const {
  // The callback port is checked once, while the backend port is polled for up to 10 s, and only
  // when a backend is requested.
  if (listening_on(kCallbackPort))
    return "another program listens on 127.0.0.1:" + std::to_string(kCallbackPort) + ", the sign-in callback port";
  // A backend of an earlier test may still be on its way out.
  if (options_.backend && !eventually([] { return !listening_on(kBackendPort); }, 10s))
    return "another program listens on 127.0.0.1:" + std::to_string(kBackendPort) + ", the local backend's port";
  return std::nullopt;
}

// Stores the reason for error() and returns false, so callers can write return fail(...).
bool Product::fail(std::string why) {
  error_ = std::move(why);
  return false;
}

// A desktop entry as the default handler of http and https that appends each address to a
// file: the program's "open in the browser" reaches it through GIO as it would a browser.
void Product::install_browser() {
  const fs::path script = dir_ / "browser.sh";
  // The script appends its first argument, the address, as one line to opened-urls.
  gtk_test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (dir_ / "opened-urls").string() + "'\n");
  // owner_all replaces the mode with rwx for the owner only, which is enough for the launcher to
  // run it.
  fs::permissions(script, fs::perms::owner_all);
  gtk_test::write_file(dir_ / "data" / "applications" / "stand-in-browser.desktop",
                       "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + script.string() +
                           " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
  gtk_test::write_file(dir_ / "config" / "mimeapps.list",
                       "[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\n"
                       "x-scheme-handler/https=stand-in-browser.desktop\n");
}

bool Product::start() {
  auto env = gtk_test::session_env(dir_, x_.display());
  env["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
  env["WORKERS_TEST_SERVICES"] = services_.addresses_json();
  env["WORKERS_TEST_AUTH_SERVICE_ORIGIN"] = services_.auth().origin();
  install_browser();

  std::string program = PROGRAM_PATH;
  if (options_.backend) {
    // The program finds its packaged backend beside itself: a copy of the program in a
    // folder of the product's own, with the fake installed where the real one would be.
    const fs::path app = dir_ / "app";
    fs::create_directories(app / "bundled-resources" / "python-backend" / "main");
    fs::copy_file(PROGRAM_PATH, app / "workers");
    fs::copy_file(FAKE_BACKEND_PATH, app / "bundled-resources" / "python-backend" / "main" / "main");
    gtk_test::write_file(app / "bundled-resources" / ".env.electron", "WORKERS_E2E=1\n");
    program = (app / "workers").string();
    // backend_report() polls this same path.
    env["FAKE_BACKEND_REPORT"] = (dir_ / "backend-report").string();
  }
  // Applied last, so a story's values replace any set above.
  for (const auto& [name, value] : options_.env) env[name] = value;

  driver_ = std::make_unique<gtk_test::WebDriverSession>(program, options_.args, env);
  if (!driver_->started()) return fail("the program did not start under WebDriver: " + driver_->error());
  if (!driver_->switch_to("main")) return fail("window main's page did not come up: " + driver_->error());
  return true;
}

Json Product::invoke(const std::string& command, const Json& args) {
  return driver_->execute_async(gtk_test::kInvoke, Json::array({command, args}));
}

bool Product::wait_for(const std::string& label, const std::string& expression, std::chrono::milliseconds timeout) {
  if (!driver_->switch_to(label)) return false;
  return eventually([&] {
    // Boolean() turns any truthy value, such as an element, into true; a result that is not a
    // boolean counts as false.
    Json value = driver_->execute("return Boolean(" + expression + ")");
    return value.is_boolean() && value.get<bool>();
  }, timeout);
}

std::string Product::text_of(const std::string& label) {
  if (!driver_->switch_to(label)) return "";
  Json text = driver_->execute("return document.body ? document.body.innerText : ''");
  // Empty both when the window can't be selected and when the page has no body.
  return text.is_string() ? text.get<std::string>() : "";
}

std::vector<std::string> Product::opened_urls() const {
  std::vector<std::string> urls;
  std::istringstream lines(read_text(dir_ / "opened-urls"));
  // Blank lines are dropped; order is the order in which the script appended them.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) urls.push_back(line);
  return urls;
}

bool Product::sign_in(const std::string& lands_on) {
  const std::string button = "button.primary";
  if (!wait_for("main", "document.querySelector('.sign-in-form " + button + "')"))
    return fail("window main shows no sign-in page: " + text_of("main"));
  // Only addresses opened after this point count, so an earlier open cannot pass for this
  // sign-in's authorize page.
  const std::size_t opened_before = opened_urls().size();
  // The page may draw the sign-in page again as its session settles: a click on the element
  // it just replaced fails, and the next one finds the new button.
  bool clicked = false;
  // At most five tries, 300 ms apart.
  for (int attempt = 0; attempt < 5 && !clicked; ++attempt) {
    clicked = driver_->click(".sign-in-form " + button);
    if (!clicked) std::this_thread::sleep_for(300ms);
  }
  if (!clicked) return fail("the sign-in button could not be clicked: " + driver_->error());

  const std::string authorize = services_.auth().url("/auth/v1/oauth/authorize?");
  std::string url;
  if (!eventually([&] {
        auto urls = opened_urls();
        for (std::size_t i = opened_before; i < urls.size(); ++i)
          if (urls[i].rfind(authorize, 0) == 0) url = urls[i];
        return !url.empty();
      }))
    return fail("the program opened no authorize page; it shows: " + text_of("main"));

  auto code = services_.approve(url);
  if (!code) return fail("the authorize page refused " + url);
  auto query = query_parameters(url);
  if (query["redirect_uri"] != workers::testing::StandInServices::kLoopbackRedirect)
    return fail("the sign-in did not use the loopback callback: " + query["redirect_uri"]);
  // The browser comes back to the program's listener. Codes and states are base64url.
  auto answer = raw_exchange(kCallbackPort, "GET /callback?code=" + *code + "&state=" + query["state"] +
                                                " HTTP/1.1\r\nHost: 127.0.0.1:19742\r\nAccept: text/html\r\n\r\n");
  // Only a reply that starts with a 200 status line counts as taken.
  if (!answer || answer->rfind("HTTP/1.1 200", 0) != 0) return fail("the callback listener did not take the answer");
  if (!wait_for("main", "document.querySelector('" + lands_on + "')"))
    return fail("window main did not reach " + lands_on + "; it shows: " + text_of("main"));
  return true;
}

fs::path Product::screenshot(const std::string& name) {
  const fs::path folder = fs::path(SCREENSHOT_DIR) / "screenshots";
  fs::create_directories(folder);
  const fs::path file = folder / (name + ".png");
  save_screenshot(x_.display(), file);
  return file;
}

std::optional<BackendReport> Product::backend_report(std::chrono::milliseconds timeout) {
  const fs::path file = dir_ / "backend-report";
  // The report may appear only once the program starts its backend, so the file's existence is
  // polled.
  if (!eventually([&] { return fs::exists(file); }, timeout)) return std::nullopt;
  BackendReport report = parse_backend_report(read_text(file));
  if (auto pid = report.fields.find("pid"); pid != report.fields.end()) {
    pid_t backend = std::stoi(pid->second);
    // Each pid is kept once, however many times the report is read.
    if (std::find(backends_.begin(), backends_.end(), backend) == backends_.end()) backends_.push_back(backend);
  }
  return report;
}

}  // namespace e2e
