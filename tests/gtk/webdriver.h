// A WebDriver session through WebKitWebDriver: starts a program of ours as the "browser",
// finds its windows by their bridge label, runs script in them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

namespace gtk_test {

// For execute_async with [command, args]: invokes a command through the page's bridge and
// answers {ok: value} or {error: rejection}.
inline constexpr const char* kInvoke = R"JS(
  const done = arguments[arguments.length - 1];
  window.__WORKERS__.invoke(arguments[0], arguments[1]).then((v) => done({ok: v}), (e) => done({error: e}));
)JS";

class WebDriverSession {
 public:
  // Starts WebKitWebDriver with `env` and a session running `binary` with `args`.
  WebDriverSession(const std::string& binary, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env);
  ~WebDriverSession();
  bool started() const { return !id_.empty(); }
  const std::string& error() const { return error_; }

  // Switches to the window whose page bridge carries `label`; waits up to `timeout` for it.
  bool switch_to(const std::string& label, std::chrono::milliseconds timeout = 30s);
  // Runs a function body in the current window and answers its value (null on failure).
  Json execute(const std::string& script, const Json& args = Json::array());
  // Runs an asynchronous body: it calls `arguments[arguments.length - 1]` with its value.
  Json execute_async(const std::string& script, const Json& args = Json::array());
  // Clicks the first element matching `css` as the user would (a user gesture); false on failure.
  bool click(const std::string& css);

 private:
  Json call(const std::string& method, const std::string& path, const Json& body = nullptr);

  int port_ = 0;
  std::unique_ptr<Child> driver_;
  std::string id_;
  std::string error_;
};

}  // namespace gtk_test
