// What the user-road stories add to the product: a panel's tray host on its session bus, keys
// and pointer through xdotool, and the program's windows as X sees them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "product.h"

namespace e2e {

class Story : public ::testing::Test {
 protected:
  // The product with `options`, not started yet, with the tray host already up on its bus.
  Product& product(ProductOptions options = {}) {
    product_without_tray_host(std::move(options));
    tray_ = std::make_unique<StatusWatcher>(product_->bus_address());
    return *product_;
  }
  // The product alone on its desktop, for a story that brings a tray host of its own.
  Product& product_without_tray_host(ProductOptions options = {}) {
    product_ = std::make_unique<Product>(std::move(options));
    return *product_;
  }
  StatusWatcher& tray() { return *tray_; }
  // The user's session, in which other programs run.
  std::map<std::string, std::string> desktop_env() const {
    auto env = gtk_test::session_env(product_->dir(), product_->display());
    env["DBUS_SESSION_BUS_ADDRESS"] = product_->bus_address();
    return env;
  }

  void xdotool(const std::string& args) const {
    gtk_test::run("DISPLAY=" + product_->display() + " xdotool " + args);
  }

  std::optional<XWindow> window(const std::function<bool(const XWindow&)>& match) const {
    for (const auto& w : windows_of_class(product_->display(), Product::kIdentifier))
      if (match(w)) return w;
    return std::nullopt;
  }
  std::optional<XWindow> main_window() const {
    return window([](const XWindow& w) { return w.title == "Tavix" && w.width >= 900; });
  }
  static bool viewable(const std::optional<XWindow>& w) { return w && w->viewable; }
  // Whether the hosted API was sent a `method` request for a path ending in `suffix`.
  bool api_asked(const std::string& method, const std::string& suffix) const {
    for (const auto& request : product_->services().api().requests()) {
      const std::string path = request.target.substr(0, request.target.find('?'));
      if (request.method == method && path.size() >= suffix.size() &&
          path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        return true;
    }
    return false;
  }
  // Clicks the first element of the current window matching `selector` whose text includes `text`.
  bool click_text(const std::string& selector, const std::string& text) {
    auto& d = product_->driver();
    d.execute("const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));"
              " if (el) el.dataset.story = 'choice';",
              {selector, text});
    const bool clicked = d.click("[data-story='choice']");
    d.execute("document.querySelector('[data-story]')?.removeAttribute('data-story')");
    return clicked;
  }

  // Moves the real pointer onto the first element of window main matching `selector` whose text
  // includes `text`, scrolled into sight first, and clicks there as the user does.
  bool pointer_click_in_main(const std::string& selector, const std::string& text) {
    auto& d = product_->driver();
    if (!d.switch_to("main")) return false;
    const Json at = d.execute(
        "const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));"
        " if (!el) return null; el.scrollIntoView({block: 'center'}); const r = el.getBoundingClientRect();"
        " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
        {selector, text});
    const auto main = main_window();
    if (!at.is_array() || !main) return false;
    xdotool("mousemove --window " + std::to_string(main->id) + " " + std::to_string(at[0].get<int>()) + " " +
            std::to_string(at[1].get<int>()) + " click 1");
    return true;
  }

  std::unique_ptr<Product> product_;
  std::unique_ptr<StatusWatcher> tray_;
};

}  // namespace e2e
