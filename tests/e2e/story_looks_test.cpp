// The signed-in program's windows in both colour schemes, to be looked at: window main with each
// of its views at its normal and its smallest size, the palette empty and filtered, the dock
// with 1, 3 and 6 pins, with names and a worker listening, and with a conversation open. No
// screen is wider than its window, the dock's and the palette's cards are exactly as large as
// their windows, and the dock's avatars stand on one line, none covered. Pictures under
// <build folder>/screenshots.
#include "story.h"

#include "windows/windows.h"

namespace e2e {
namespace {

using workers::testing::StandInServices;

constexpr const char* kPlace =
    "(() => { const m = document.querySelector('.workspace-main');"
    " return m ? m.dataset.place + ':' + (m.dataset.placeId ?? '') : null; })()";

// What the entry module does with a stored preference, done in place so every window shows
// the scheme without starting again.
constexpr const char* kScheme =
    "localStorage.setItem('workers.color-scheme', arguments[0]);"
    " document.documentElement.classList.toggle('dark', arguments[0] === 'dark');";

// Nothing reaches past the window's side; a long place may scroll the window down.
constexpr const char* kFits = "return document.scrollingElement.scrollWidth <= innerWidth";

// The rail's card against its window: the same height and width, so nothing shows beside it.
constexpr const char* kRailFills = R"JS(
  const r = document.querySelector('.dock-rail')?.getBoundingClientRect();
  return !!r && r.top === 0 && Math.round(r.height) === innerHeight && Math.round(r.width) === innerWidth &&
      [...document.querySelectorAll('.dock-pin')].every((p) => p.getBoundingClientRect().bottom <= r.bottom);
)JS";

// The palette's card against its window: the window keeps its size, so the card fills it
// whatever the list holds.
constexpr const char* kPaletteFills = R"JS(
  const r = document.querySelector('.surface.palette')?.getBoundingClientRect();
  return !!r && r.top === 0 && r.left === 0 && Math.round(r.height) === innerHeight && Math.round(r.width) === innerWidth;
)JS";

// Each pin of the dock: how far its avatar's centre is from the rail's centre line, whether
// anything in the pin but its badge lies over the avatar, and its name line.
constexpr const char* kPinsLook = R"JS(
  const rail = document.querySelector('.dock-rail').getBoundingClientRect();
  const centre = rail.left + rail.width / 2;
  const over = (a, b) => a.top < b.bottom && b.top < a.bottom && a.left < b.right && b.left < a.right;
  return [...document.querySelectorAll('.dock-pin')].map((pin) => {
    const avatar = pin.querySelector('.dock-avatar').getBoundingClientRect();
    const name = pin.querySelector('.dock-name');
    const line = name?.getBoundingClientRect();
    return {
      off: Math.abs(avatar.left + avatar.width / 2 - centre),
      covered: [...pin.querySelectorAll('span:not(.dock-avatar, .dock-badge)')]
          .some((e) => over(e.getBoundingClientRect(), avatar)),
      name: name?.textContent ?? null,
      line: line ? [Math.round(line.width), Math.round(line.height)] : null,
      inside: !line || line.bottom <= pin.getBoundingClientRect().bottom,
    };
  });
)JS";

class Looks : public Story {
 protected:
  std::optional<XWindow> palette() const {
    return window([](const XWindow& w) { return w.title.empty() && w.width == workers::windows::kPaletteWidth; });
  }
  std::optional<XWindow> titled(const std::string& title) const {
    return window([&](const XWindow& w) { return w.title == title; });
  }

  void scheme(const std::string& name) {
    for (const char* label : {"main", "palette", "floating", "floating-chat"})
      if (product_->driver().switch_to(label)) product_->driver().execute(kScheme, {name});
  }
  bool place(const std::string& expected) {
    return product_->wait_for("main", std::string(kPlace) + " === '" + expected + "'");
  }
  void shot(const std::string& label, const std::string& name) {
    // Fonts and transitions settle first.
    std::this_thread::sleep_for(500ms);
    product_->screenshot(name);
    if (product_->driver().switch_to(label)) {
      EXPECT_EQ(product_->driver().execute(kFits), true) << name << " reaches past the window's side";
    }
  }
  // Each view of window main at one size.
  void main_views(const std::string& prefix) {
    auto& d = product_->driver();
    ASSERT_TRUE(d.switch_to("main"));
    ASSERT_TRUE(click_text(".place-button", "Home"));
    ASSERT_TRUE(place("home:"));
    ASSERT_TRUE(product_->wait_for("main", "document.querySelector('.place-home')?.innerText.includes('Launch plans')"));
    shot("main", prefix + "-home");
    ASSERT_TRUE(click_text(".place-link", "Grace"));
    ASSERT_TRUE(place(std::string("worker:") + StandInServices::kGraceId));
    shot("main", prefix + "-worker");
    ASSERT_TRUE(click_text(".place-button", "Home"));
    ASSERT_TRUE(click_text(".place-link", "Launch plans"));
    ASSERT_TRUE(place(std::string("conversation:") + StandInServices::kLaunchPlansId));
    ASSERT_TRUE(product_->wait_for("main", "document.querySelector('.message, .conversation-message')"));
    shot("main", prefix + "-conversation");
    ASSERT_TRUE(click_text(".place-button", "Drive"));
    ASSERT_TRUE(place("drive:"));
    ASSERT_TRUE(product_->wait_for("main", "document.querySelector('.place-link')"));
    shot("main", prefix + "-drive");
    ASSERT_TRUE(d.click(".workspace-main .place-link"));
    ASSERT_TRUE(product_->wait_for("main", std::string(kPlace) + ".startsWith('drive-item:')"));
    shot("main", prefix + "-drive-item");
    ASSERT_TRUE(click_text(".place-button", "Assistant"));
    ASSERT_TRUE(product_->wait_for("main", std::string(kPlace) + ".startsWith('assistant:')"));
    shot("main", prefix + "-assistant");
  }
  void main_size(int width, int height) {
    auto w = main_window();
    ASSERT_TRUE(w);
    xdotool("windowsize " + std::to_string(w->id) + " " + std::to_string(width) + " " + std::to_string(height));
    ASSERT_TRUE(product_->driver().switch_to("main"));
    ASSERT_TRUE(eventually([&] { return product_->driver().execute("return innerWidth") == width; }));
  }
  void pins(int count) {
    const std::vector<std::string> ids = {StandInServices::kGraceId, StandInServices::kLovelaceId,
                                          StandInServices::kLaunchPlansId, StandInServices::kCharlesId,
                                          StandInServices::kGraceConversationId,
                                          StandInServices::kLovelaceConversationId};
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back(ids[i]);
    ASSERT_TRUE(product_->driver().switch_to("floating"));
    product_->driver().execute(
        "const user = JSON.parse(localStorage.getItem('workers-desktop-auth')).user.id;"
        " const key = 'workers-desktop:floating-pins:v1:' + user + ':' + arguments[1];"
        " localStorage.setItem(key, JSON.stringify(arguments[0]));"
        " window.dispatchEvent(new StorageEvent('storage', {key}));",
        {list, StandInServices::kWorkspaceId});
    ASSERT_TRUE(product_->wait_for("floating", "document.querySelectorAll('.dock-pin').length === " + std::to_string(count)));
    // The shell sizes the window by the reported height; the card follows it.
    ASSERT_TRUE(eventually([&] { return product_->driver().execute(kRailFills) == true; }))
        << count << " pins: " << product_->driver().execute(
               "const r = document.querySelector('.dock-rail').getBoundingClientRect();"
               " return [r.width, r.height, innerWidth, innerHeight]");
  }
};

TEST_F(Looks, EveryViewOfTheSignedInProgramInBothColourSchemes) {
  auto& p = product({.backend = true});
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  ASSERT_EQ(p.invoke("set_floating_enabled", {{"enabled", true}}), Json({{"ok", nullptr}}));
  ASSERT_TRUE(p.wait_for("floating", "document.querySelector('.dock-pin')")) << p.text_of("floating");

  for (const std::string name : {"light", "dark"}) {
    scheme(name);
    main_size(1280, 860);
    main_views("looks-" + name);
    main_size(920, 600);
    main_views("looks-" + name + "-small");

    // The palette, empty and then filtered.
    xdotool("mousemove 5 5 key ctrl+shift+space");
    ASSERT_TRUE(eventually([&] { return viewable(palette()); }));
    ASSERT_TRUE(p.wait_for("palette", "document.activeElement?.classList.contains('palette-field')")) << p.text_of("palette");
    shot("palette", "looks-" + name + "-palette");
    EXPECT_EQ(p.driver().execute(kPaletteFills), true) << "the palette's card and window differ";
    xdotool("type --delay 40 gr");
    ASSERT_TRUE(p.wait_for("palette", "document.querySelectorAll('.palette-option').length === 1")) << p.text_of("palette");
    shot("palette", "looks-" + name + "-palette-filtered");
    EXPECT_EQ(p.driver().execute(kPaletteFills), true) << "the filtered palette's card and window differ";
    xdotool("key Escape");
    ASSERT_TRUE(eventually([&] { return !viewable(palette()); }));

    for (int count : {1, 3, 6}) {
      pins(count);
      shot("floating", "looks-" + name + "-dock-" + std::to_string(count));
    }
    // With names, and Grace listening for the wake word: what she heard takes her name's line.
    ASSERT_TRUE(p.driver().switch_to("floating"));
    ASSERT_EQ(p.invoke("set_floating_settings", {{"settings", {{"showNames", true}}}}), Json({{"ok", nullptr}}));
    ASSERT_TRUE(p.wait_for("floating", "document.querySelectorAll('.dock-name').length === 6"));
    ASSERT_TRUE(eventually([&] { return p.driver().execute(kRailFills) == true; })) << "the named dock's card and window differ";
    ASSERT_TRUE(p.driver().switch_to("main"));
    const Json heard = {{"workerId", StandInServices::kGraceId}, {"listening", true}, {"text", "hey grace"}};
    ASSERT_EQ(p.invoke("plugin:event|emit", {{"event", "workers://wake-word"}, {"payload", heard}}), Json({{"ok", nullptr}}));
    ASSERT_TRUE(p.wait_for("floating", "document.querySelector(\".dock-pin.listening[title='Grace']\")"));
    shot("floating", "looks-" + name + "-dock-names");
    const Json look = p.driver().execute(kPinsLook);
    ASSERT_EQ(look.size(), 6u) << look;
    for (const Json& pin : look) {
      EXPECT_LT(pin["off"].get<double>(), 0.5) << "an avatar off the rail's centre line: " << look;
      EXPECT_EQ(pin["covered"], false) << "an avatar covered: " << look;
      EXPECT_EQ(pin["line"][1], 14) << look;
      EXPECT_GE(pin["line"][0].get<int>(), 20) << "a name squeezed: " << look;
      EXPECT_EQ(pin["inside"], true) << "a name below its pin: " << look;
    }
    EXPECT_EQ(look[0]["name"], "hey grace") << look;
    // Main's bar, at the window's smallest size, makes room for who is listening.
    ASSERT_TRUE(p.driver().switch_to("main"));
    ASSERT_TRUE(p.wait_for("main", "document.querySelector('.listening-worker')"));
    EXPECT_EQ(p.driver().execute(kFits), true) << "main's bar reaches past the window's side with a worker listening";
    const Json quiet = {{"workerId", StandInServices::kGraceId}, {"listening", false}};
    ASSERT_EQ(p.invoke("plugin:event|emit", {{"event", "workers://wake-word"}, {"payload", quiet}}), Json({{"ok", nullptr}}));
    ASSERT_TRUE(p.wait_for("floating", "!document.querySelector('.dock-pin.listening')"));
    ASSERT_EQ(p.invoke("set_floating_settings", {{"settings", {{"showNames", false}}}}), Json({{"ok", nullptr}}));
    ASSERT_TRUE(p.wait_for("floating", "!document.querySelector('.dock-name')"));
    // A pin's conversation in the panel beside the rail.
    ASSERT_TRUE(p.driver().switch_to("floating"));
    ASSERT_TRUE(p.driver().click(".dock-pin[title='Launch plans']")) << p.driver().error();
    ASSERT_TRUE(eventually([&] { return viewable(titled("Worker conversation")); }));
    ASSERT_TRUE(p.wait_for("floating-chat", "document.querySelector('.dock-open-main')"));
    shot("floating-chat", "looks-" + name + "-dock-panel");
    ASSERT_TRUE(p.driver().switch_to("floating"));
    ASSERT_TRUE(p.driver().click(".dock-pin[title='Launch plans']"));
    ASSERT_TRUE(eventually([&] { return !viewable(titled("Worker conversation")); }));
  }
}

}  // namespace
}  // namespace e2e
