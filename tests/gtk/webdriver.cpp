#include "webdriver.h"

#include <thread>

namespace gtk_test {

WebDriverSession::WebDriverSession(const std::string& binary, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env) {
  Json capabilities = {
      {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  std::pair<int, std::string> session;
  // A port found free can be taken by a parallel test before the driver binds it: the driver
  // then ends, and whatever holds the port answers. Start again on another.
  for (int start = 0; start < 3; ++start) {
    port_ = free_port();
    driver_ =
        std::make_unique<Child>(std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port_)}, env);
    session = {};
    for (int i = 0; i < 100 && session.first == 0; ++i) {
      session = http_request(port_, "POST", "/session", capabilities.dump());
      if (session.first == 0) std::this_thread::sleep_for(100ms);
    }
    if (session.first == 200 || !driver_->wait_exit(1s)) break;
  }
  if (session.first != 200) {
    error_ = "no session: " + std::to_string(session.first) + " " + session.second;
    return;
  }
  id_ = Json::parse(session.second)["value"]["sessionId"];
}

WebDriverSession::~WebDriverSession() {
  if (!id_.empty()) http_request(port_, "DELETE", "/session/" + id_);
}

Json WebDriverSession::call(const std::string& method, const std::string& path, const Json& body) {
  auto [status, text] = http_request(port_, method, "/session/" + id_ + path, body.is_null() ? "" : body.dump());
  if (status != 200) {
    error_ = std::to_string(status) + " " + text;
    return nullptr;
  }
  return Json::parse(text)["value"];
}

bool WebDriverSession::switch_to(const std::string& label, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    Json handles = call("GET", "/window/handles");
    if (handles.is_array()) {
      for (const auto& handle : handles) {
        call("POST", "/window", Json({{"handle", handle}}));
        if (execute("return window.__WORKERS__ ? window.__WORKERS__.label : null") == label) return true;
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

Json WebDriverSession::execute(const std::string& script, const Json& args) {
  return call("POST", "/execute/sync", Json({{"script", script}, {"args", args}}));
}

bool WebDriverSession::click(const std::string& css) {
  // A page that redraws between the lookup and the click leaves a stale element, and the
  // click did nothing: look it up again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Json element = call("POST", "/element", Json({{"using", "css selector"}, {"value", css}}));
    if (!element.is_object() || element.empty()) return false;
    std::string id = element.begin().value();
    error_.clear();
    call("POST", "/element/" + id + "/click", Json::object());  // answers null either way
    if (error_.find("stale element reference") == std::string::npos) break;
  }
  return error_.empty();
}

Json WebDriverSession::execute_async(const std::string& script, const Json& args) {
  return call("POST", "/execute/async", Json({{"script", script}, {"args", args}}));
}

}  // namespace gtk_test
