// The dock and the palette as a signed-in user meets them in the real program: the dock
// switched on from the tray shows the workspace's workers as pins, a pin opens its
// conversation beside the dock and hands it to the main window, the dock hides itself when
// the pointer leaves and comes back at the screen's edge; the palette, called by its
// shortcut, finds a worker by name and takes the main window to it. With "Magnify on hover"
// the pin under the pointer grows, and with "Fade when idle" the dock fades while the pointer
// stays away.
#include <gtest/gtest.h>

#include <tuple>

#include "product.h"
#include "windows/windows.h"

namespace e2e {
namespace {

constexpr int kScreenWidth = 1280;
constexpr int kDockWidth = 80;
using workers::testing::StandInServices;
const std::string kGracePlace = std::string("worker:") + StandInServices::kGraceId;

class Story {
 public:
  explicit Story(Product& product) : product_(product) {}

  void xdotool(const std::string& args) const { gtk_test::run("DISPLAY=" + product_.display() + " xdotool " + args); }

  std::optional<XWindow> titled(const std::string& title) const {
    for (const auto& w : windows_of_class(product_.display(), Product::kIdentifier))
      if (w.title == title && (title != "Tavix" || w.width >= 900)) return w;
    return std::nullopt;
  }
  std::optional<XWindow> main() const { return titled("Tavix"); }
  std::optional<XWindow> dock() const { return titled("Floating workers"); }
  std::optional<XWindow> chat() const { return titled("Worker conversation"); }
  std::optional<XWindow> palette() const {
    for (const auto& w : windows_of_class(product_.display(), Product::kIdentifier))
      if (w.title.empty() && w.width == workers::windows::kPaletteWidth) return w;
    return std::nullopt;
  }
  static bool viewable(const std::optional<XWindow>& w) { return w && w->viewable; }
  // Which window has the keyboard, for a key that went astray.
  std::string focused() const {
    return gtk_test::run("DISPLAY=" + product_.display() + " xdotool getwindowfocus getwindowname 2>&1");
  }

  // Closing window main only hides it: what brings it forward again is then plain to see.
  bool hide_main() {
    auto window = main();
    return window && gtk_test::send_close_request(product_.display(), window->id) &&
           eventually([&] { return !viewable(main()); });
  }

  // The place window main's workspace shows: "worker:<id>", "home:", ...
  std::string shown_place() {
    if (!product_.driver().switch_to("main")) return "";
    auto place = product_.driver().execute(
        "const m = document.querySelector('.workspace-main'); return m ? m.dataset.place + ':' + (m.dataset.placeId ?? '') : ''");
    return place.is_string() ? place.get<std::string>() : "";
  }

  Json floating_state() {
    product_.driver().switch_to("floating");
    return product_.invoke("get_floating_state")["ok"];
  }

 private:
  Product& product_;
};

TEST(DockStory, TheTraySwitchesOnTheDockWhosePinsOpenConversationsAndWhichHidesByItself) {
  Product product;
  if (auto why = product.unavailable()) GTEST_SKIP() << *why;
  StatusWatcher tray(product.bus_address());
  ASSERT_TRUE(product.start()) << product.error();
  Story story(product);
  ASSERT_TRUE(product.sign_in()) << product.error();
  story.xdotool("mousemove 5 5");

  // "Show / hide floating workers" in the tray's menu: without a stored choice the dock
  // pins the first workers of the workspace (the stand-in API has two).
  ASSERT_TRUE(tray.wait_item());
  EXPECT_FALSE(story.viewable(story.dock()));
  const Json toggle = menu_entry(tray.menu_layout(), "Show / hide floating workers");
  ASSERT_TRUE(toggle.is_object());
  ASSERT_TRUE(tray.click(toggle["id"])) << tray.last_error();
  ASSERT_TRUE(eventually([&] { return story.viewable(story.dock()); }));
  ASSERT_TRUE(product.wait_for("floating", "document.querySelectorAll('.dock-pin').length === 2"))
      << product.text_of("floating");
  EXPECT_EQ(product.driver().execute("return [...document.querySelectorAll('.dock-pin')].map((p) => p.title)"),
            Json::array({"Grace", "Lovelace"}));
  product.screenshot("dock-pins");

  // The wake word heard for Grace on this computer: her pin says she is listening, with what
  // was heard so far, until the listening ends.
  ASSERT_TRUE(product.driver().switch_to("main"));
  const auto wake = [&](bool listening) {
    Json signal = {{"workerId", StandInServices::kGraceId}, {"listening", listening}};
    if (listening) signal["text"] = "hey grace";
    return product.invoke("plugin:event|emit", {{"event", "workers://wake-word"}, {"payload", signal}});
  };
  ASSERT_EQ(wake(true), Json({{"ok", nullptr}}));
  ASSERT_TRUE(product.wait_for("floating", "document.querySelector(\".dock-pin.listening[title='Grace'] .dock-listening\")"
                                           "?.textContent === 'hey grace'"))
      << product.text_of("floating");
  product.screenshot("dock-listening");
  ASSERT_TRUE(product.driver().switch_to("main"));
  ASSERT_EQ(wake(false), Json({{"ok", nullptr}}));
  EXPECT_TRUE(product.wait_for("floating", "document.querySelector('.dock-pin.listening') === null"));

  // A pin opens that worker's conversation beside the dock; Escape there closes it.
  ASSERT_TRUE(product.driver().click(".dock-pin[title='Grace']")) << product.driver().error();
  ASSERT_TRUE(eventually([&] { return story.viewable(story.chat()); })) << product.text_of("floating-chat");
  ASSERT_TRUE(product.wait_for("floating-chat", std::string("document.querySelector(\".dock-conversation[data-worker-id='") + StandInServices::kGraceId + "']\")"))
      << product.text_of("floating-chat");
  EXPECT_EQ(product.driver().execute("return document.querySelector('.dock-panel h1').textContent"), "Grace");
  EXPECT_EQ(product.driver().execute("return document.querySelector('.dock-pin') === null"), true)
      << "the conversation window shows the rail too";
  // Grace's own conversation, the one the workspace lists for her, is shown in the panel.
  ASSERT_TRUE(product.wait_for("floating-chat",
                               "document.querySelector('.dock-conversation-view')?.textContent.trim().length > 0"))
      << product.text_of("floating-chat");
  product.screenshot("dock-panel");
  // The program gave the conversation window the focus as it showed it.
  story.xdotool("key Escape");
  EXPECT_TRUE(eventually([&] { return !story.viewable(story.chat()); }))
      << "Escape left the conversation open; the keyboard was with " << story.focused();
  EXPECT_TRUE(story.floating_state()["panel"].is_null());

  // "Open conversation in Tavix" brings window main to that worker and closes the panel.
  ASSERT_TRUE(story.hide_main());
  ASSERT_TRUE(product.driver().switch_to("floating"));
  ASSERT_TRUE(product.driver().click(".dock-pin[title='Grace']")) << product.driver().error();
  ASSERT_TRUE(eventually([&] { return story.viewable(story.chat()); }));
  ASSERT_TRUE(product.wait_for("floating-chat", "document.querySelector('.dock-open-main')"));
  ASSERT_TRUE(product.driver().click(".dock-open-main")) << product.driver().error();
  EXPECT_TRUE(eventually([&] { return story.viewable(story.main()); })) << "window main did not come forward";
  EXPECT_TRUE(eventually([&] { return story.shown_place() == kGracePlace; })) << story.shown_place();
  EXPECT_TRUE(eventually([&] { return !story.viewable(story.chat()); })) << "the panel stayed open";

  // "Hide automatically" in the settings dialog the dock's menu opens in window main.
  ASSERT_TRUE(product.driver().switch_to("floating"));
  ASSERT_EQ(product.invoke("show_floating_settings"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(product.wait_for("main", "document.querySelector('dialog.floating-settings[open]')"));
  product.driver().execute(R"JS(
    const row = [...document.querySelectorAll('dialog.floating-settings label')]
      .find((label) => label.textContent.trim().startsWith('Hide automatically'));
    row.querySelector('input').dataset.story = 'auto-hide';
  )JS");
  ASSERT_TRUE(product.driver().click("[data-story='auto-hide']")) << product.driver().error();
  ASSERT_TRUE(eventually([&] { return story.floating_state()["settings"]["autoHide"] == true; }));

  // Flush at the edge; hidden once the pointer has left, back when it reaches the edge.
  ASSERT_TRUE(eventually([&] { return story.dock()->x == kScreenWidth - kDockWidth; })) << story.dock()->x;
  story.xdotool("mousemove " + std::to_string(kScreenWidth - kDockWidth / 2) + " 500");
  std::this_thread::sleep_for(300ms);
  story.xdotool("mousemove 300 300");
  ASSERT_TRUE(eventually([&] { return story.floating_state()["revealed"] == false; }, 5s));
  product.screenshot("dock-hidden");
  story.xdotool("mousemove " + std::to_string(kScreenWidth - 2) + " 500");
  ASSERT_TRUE(eventually([&] { return story.floating_state()["revealed"] == true; }, 5s));

  // An open conversation keeps the dock out while the pointer works in it; closed by its
  // button, the pointer is away again and the dock goes.
  ASSERT_TRUE(product.driver().switch_to("floating"));
  ASSERT_TRUE(product.driver().click(".dock-pin[title='Lovelace']")) << product.driver().error();
  ASSERT_TRUE(eventually([&] { return story.viewable(story.chat()); }));
  const XWindow chat = *story.chat();
  story.xdotool("mousemove " + std::to_string(chat.x + chat.width / 2) + " " + std::to_string(chat.y + chat.height / 2));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(story.floating_state()["revealed"], true) << "the dock hid under its open conversation";
  EXPECT_TRUE(story.viewable(story.chat()));
  ASSERT_TRUE(product.driver().switch_to("floating-chat"));
  // Pressed from the page: a driver's click waits on the window it hides, and under load
  // that wait has outlasted the driver's own time limit.
  ASSERT_EQ(product.driver().execute("document.querySelector('.dock-close').click(); return true"), true);
  ASSERT_TRUE(eventually([&] { return !story.viewable(story.chat()); }));
  EXPECT_TRUE(eventually([&] { return story.floating_state()["revealed"] == false; }, 5s));
}

// The dock with "Magnify on hover" and "Fade when idle" ticked, and what the stories of those
// two settings look at: a pin's avatar and the rail as the dock's page lays them out, in CSS
// pixels of the dock window, and the real pointer put onto a pin.
class TickedDock {
 public:
  TickedDock(Product& product, Story& story) : product_(product), story_(story) {}

  // Switched on from window main, the two settings saved as the settings dialog saves them.
  bool switch_on() {
    if (!product_.driver().switch_to("main") || save(false) != Json({{"ok", nullptr}})) return false;
    if (product_.invoke("set_floating_enabled", {{"enabled", true}}) != Json({{"ok", nullptr}})) return false;
    return eventually([&] { return story_.viewable(story_.dock()); }) &&
           product_.wait_for("floating", "document.querySelectorAll('.dock-pin').length === 2");
  }
  Json save(bool show_names) {
    product_.driver().switch_to("main");
    Json settings = {{"magnify", true}, {"fadeWhenIdle", true}, {"showNames", show_names}};
    return product_.invoke("set_floating_settings", {{"settings", settings}});
  }

  // {pin: [left, top, width, height], rail: [...], window: [width, height]}.
  Json geometry(const std::string& name) {
    product_.driver().switch_to("floating");
    return product_.driver().execute(R"JS(
      const box = (el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
      const pin = document.querySelector(`.dock-pin[aria-label='${arguments[0]}'] .dock-avatar`);
      return pin && { pin: box(pin), rail: box(document.querySelector('.dock-rail')), window: [innerWidth, innerHeight] };
    )JS", {name});
  }
  double width(const std::string& name) { return geometry(name)["pin"][2].get<double>(); }
  // The real pointer onto the middle of a pin's avatar, in screen coordinates.
  void point_at(const std::string& name) {
    const Json pin = geometry(name)["pin"];
    const XWindow dock = *story_.dock();
    const int x = dock.x + static_cast<int>(pin[0].get<double>() + pin[2].get<double>() / 2);
    const int y = dock.y + static_cast<int>(pin[1].get<double>() + pin[3].get<double>() / 2);
    story_.xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
  }
  void point_away() { story_.xdotool("mousemove 300 300"); }

  // The opacity of what the rail's card holds, which fades when the dock is idle.
  static inline const std::string kOpacity =
      "Number(getComputedStyle(document.querySelector('.dock-rail > .dock-pins')).opacity)";
  std::string opacity() { return product_.driver().execute("return " + kOpacity).dump(); }

 private:
  Product& product_;
  Story& story_;
};

// The grown avatar inside the rail's card and the window, so nothing of it is cut off.
bool inside(const Json& g) {
  const Json &pin = g["pin"], &rail = g["rail"];
  const double left = pin[0], top = pin[1], right = left + pin[2].get<double>(), bottom = top + pin[3].get<double>();
  return left >= rail[0].get<double>() && top >= rail[1].get<double>() &&
         right <= rail[0].get<double>() + rail[2].get<double>() && bottom <= rail[1].get<double>() + rail[3].get<double>() &&
         right <= g["window"][0].get<double>() && bottom <= g["window"][1].get<double>();
}

TEST(DockStory, APinGrowsUnderThePointerAndTheIdleDockFades) {
  Product product;
  if (auto why = product.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(product.start()) << product.error();
  Story story(product);
  ASSERT_TRUE(product.sign_in()) << product.error();
  story.xdotool("mousemove 5 5");
  TickedDock dock(product, story);
  ASSERT_TRUE(dock.switch_on()) << product.text_of("floating");

  for (const bool names : {false, true}) {
    SCOPED_TRACE(names ? "names shown" : "names hidden");
    if (names) {
      ASSERT_EQ(dock.save(true), Json({{"ok", nullptr}}));
      ASSERT_TRUE(product.wait_for("floating", "document.querySelector('.dock-name')"));
    }
    const double rest = dock.width("Lovelace");
    const XWindow before = *story.dock();
    dock.point_at("Lovelace");
    ASSERT_TRUE(eventually([&] { return dock.width("Lovelace") >= 1.39 * rest; }, 5s)) << dock.geometry("Lovelace").dump();
    const Json grown = dock.geometry("Lovelace");
    EXPECT_TRUE(inside(grown)) << grown.dump();
    // Grace, its neighbour, grows a little; the window neither moves nor changes its size.
    const double grace = dock.width("Grace");
    EXPECT_GT(grace, rest);
    EXPECT_LT(grace, grown["pin"][2].get<double>());
    const XWindow after = *story.dock();
    EXPECT_EQ(std::tie(after.x, after.y, after.width, after.height), std::tie(before.x, before.y, before.width, before.height));
    product.screenshot(names ? "dock-magnified-names" : "dock-magnified");

    dock.point_away();
    EXPECT_TRUE(eventually([&] { return dock.width("Lovelace") == rest; }, 5s)) << dock.geometry("Lovelace").dump();
  }

  // Away from the dock for a few seconds, it fades to a faint rail; the pointer over it brings
  // it back at once.
  const std::string& opacity = TickedDock::kOpacity;
  ASSERT_TRUE(product.wait_for("floating", opacity + " < 0.5", 15s)) << dock.opacity();
  EXPECT_TRUE(product.wait_for("floating", opacity + " > 0.2 && " + opacity + " < 0.35", 5s))
      << "a faded dock should stay visible: " << dock.opacity();
  product.screenshot("dock-faded");
  dock.point_at("Grace");
  EXPECT_TRUE(product.wait_for("floating", opacity + " === 1", 2s)) << dock.opacity();

  // Faded again, a worker listening for the wake word needs the user: the dock comes back.
  dock.point_away();
  ASSERT_TRUE(product.wait_for("floating", opacity + " < 0.5", 15s));
  ASSERT_TRUE(product.driver().switch_to("main"));
  const Json listening = {{"workerId", StandInServices::kGraceId}, {"listening", true}};
  ASSERT_EQ(product.invoke("plugin:event|emit", {{"event", "workers://wake-word"}, {"payload", listening}}),
            Json({{"ok", nullptr}}));
  EXPECT_TRUE(product.wait_for("floating", opacity + " === 1", 3s)) << dock.opacity();
}

// With the desktop's animations off (the engine's reduced motion), the pin grows and the dock
// fades all at once.
TEST(DockStory, WithReducedMotionThePinGrowsAndTheDockFadesWithoutAnimation) {
  Product product;
  if (auto why = product.unavailable()) GTEST_SKIP() << *why;
  gtk_test::write_file(product.dir() / "config" / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-enable-animations=false\n");
  ASSERT_TRUE(product.start()) << product.error();
  Story story(product);
  ASSERT_TRUE(product.sign_in()) << product.error();
  story.xdotool("mousemove 5 5");
  TickedDock dock(product, story);
  ASSERT_TRUE(dock.switch_on()) << product.text_of("floating");
  ASSERT_EQ(product.driver().execute("return matchMedia('(prefers-reduced-motion: reduce)').matches"), true);

  // No transition on what grows or fades (the page's reduced-motion rule cuts every one to a
  // hundredth of a millisecond): the first look after the pointer came finds the pin grown in
  // full, and the first look after the wait finds the dock faded in full.
  const std::string transitions =
      "[...document.querySelectorAll('.dock-avatar, .dock-rail > *')].map((e) => getComputedStyle(e).transitionDuration)";
  EXPECT_TRUE(product.wait_for("floating", transitions + ".every((d) => parseFloat(d) < 0.001)", 1s))
      << product.driver().execute("return " + transitions).dump();
  const double rest = dock.width("Lovelace");
  dock.point_at("Lovelace");
  ASSERT_TRUE(eventually([&] { return dock.width("Lovelace") > rest; }, 5s));
  EXPECT_GE(dock.width("Lovelace"), 1.39 * rest);
  dock.point_away();
  ASSERT_TRUE(product.wait_for("floating", TickedDock::kOpacity + " < 1", 15s)) << dock.opacity();
  EXPECT_TRUE(product.wait_for("floating", TickedDock::kOpacity + " < 0.35", 0ms)) << dock.opacity();
}

TEST(DockStory, ThePaletteFindsAWorkerByNameAndTakesTheMainWindowThere) {
  Product product;
  if (auto why = product.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(product.start()) << product.error();
  Story story(product);
  ASSERT_TRUE(product.sign_in()) << product.error();
  ASSERT_TRUE(story.hide_main());
  // With no window manager the focus follows the pointer: keep it off the palette's place.
  story.xdotool("mousemove 5 5");

  story.xdotool("key ctrl+shift+space");
  ASSERT_TRUE(eventually([&] { return story.viewable(story.palette()); }));
  ASSERT_TRUE(product.wait_for("palette", "document.activeElement?.classList.contains('palette-field')"))
      << product.text_of("palette");
  story.xdotool("type --delay 50 grace");
  const std::string options = "[...document.querySelectorAll('.palette-option')].map((o) => o.textContent)";
  ASSERT_TRUE(product.wait_for("palette", options + ".join() === 'Grace'")) << product.text_of("palette");
  EXPECT_EQ(product.driver().execute("return document.querySelector('.palette-option').getAttribute('aria-selected')"),
            "true");
  product.screenshot("palette-filtered");

  story.xdotool("key Return");
  EXPECT_TRUE(eventually([&] { return story.viewable(story.main()); })) << "window main did not come forward";
  EXPECT_TRUE(eventually([&] { return !story.viewable(story.palette()); })) << "the palette stayed open";
  EXPECT_TRUE(eventually([&] { return story.shown_place() == kGracePlace; })) << story.shown_place();

  // Called again it starts from an empty search; Escape puts it away.
  story.xdotool("mousemove 5 5");
  story.xdotool("key ctrl+shift+space");
  ASSERT_TRUE(eventually([&] { return story.viewable(story.palette()); }));
  EXPECT_TRUE(product.wait_for("palette", "document.activeElement?.value === '' && " + options + ".includes('Lovelace')"))
      << product.text_of("palette");
  story.xdotool("key Escape");
  EXPECT_TRUE(eventually([&] { return !story.viewable(story.palette()); })) << "Escape left the palette open";
}

}  // namespace
}  // namespace e2e
