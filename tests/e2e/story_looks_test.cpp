// The signed-in program's windows in both colour schemes, to be looked at: window main with each
// of its views at its normal and its smallest size, the palette empty and filtered, the dock
// with 1, 3 and 6 pins, with names and a worker listening, and with a conversation open. No
// screen is wider than its window, the dock's and the palette's cards are exactly as large as
// their windows, and the dock's avatars stand on one line, none covered. At the smallest size
// what could outgrow the window stays in it: a link's card with a very long title and
// description, the settings dialog with its "Done", and the assistant's box under a failed
// update's banner with its details open. Names of 300 letters without a space wrap within
// their column in every view that shows them. Pictures under <build folder>/screenshots.
#include <tuple>

#include "story.h"

#include "tls_server.h"
#include "windows/windows.h"

namespace e2e {
namespace {

using workers::testing::StandInServices;
using workers::testing::TlsAnswer;
using workers::testing::TlsServer;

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

// A link's card against its texts: each text inside the card, whether both were cut short,
// and the card's size.
constexpr const char* kPreviewLook = R"JS(
  const card = document.querySelector('.conversation .link-preview');
  if (!card) return null;
  const c = card.getBoundingClientRect();
  // The box inside the card, and its text inside the box.
  const inside = (e) => {
    const r = e.getBoundingClientRect();
    return r.left >= c.left && r.right <= c.right && r.top >= c.top && r.bottom <= c.bottom &&
        e.scrollWidth <= e.clientWidth;
  };
  const title = card.querySelector('strong');
  const description = card.querySelector('.link-preview-description');
  return {card: [Math.round(c.width), Math.round(c.height)],
          title: inside(title), description: inside(description),
          shortened: title.scrollHeight > title.clientHeight && description.scrollHeight > description.clientHeight};
)JS";

// Every open dialog against the window, and whether its "Done" is where a click reaches it.
constexpr const char* kDialogsLook = R"JS(
  return [...document.querySelectorAll('dialog[open]')].map((d) => {
    const r = d.getBoundingClientRect();
    const done = [...d.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Done');
    const b = done?.getBoundingClientRect();
    const hit = b && document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
    return {box: [Math.round(r.top), Math.round(r.bottom)], window: innerHeight,
            inside: r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth,
            done: !!hit && done.contains(hit)};
  });
)JS";

// The assistant's "Attach files…" against the window, with the page at its top.
constexpr const char* kAttachLook = R"JS(
  document.scrollingElement.scrollTop = 0;
  const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === 'Attach files…');
  const r = b?.getBoundingClientRect();
  const height = (selector) => Math.round(document.querySelector(selector)?.getBoundingClientRect().height ?? -1);
  const box = document.querySelector('.assistant-ready')?.getBoundingClientRect();
  return r ? {inside: r.top >= 0 && r.bottom <= innerHeight, bottom: Math.round(r.bottom), window: innerHeight,
              banner: height('#update-banner'), assistant: box && [Math.round(box.top), Math.round(box.height)]} : null;
)JS";

// What reaches sideways past where it may: past the window's sides, a list that scrolls
// sideways, or a text cut at the side of its box (one that ends in "…" on purpose aside).
constexpr const char* kSideways = R"JS(
  const found = [];
  const name = (e) => e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\s+/).join('.') : '');
  if (document.scrollingElement.scrollWidth > innerWidth) found.push('the page: ' + document.scrollingElement.scrollWidth + ' > ' + innerWidth);
  for (const e of document.querySelectorAll('body *')) {
    const r = e.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || e.closest('.visually-hidden, [hidden], option')) continue;
    const s = getComputedStyle(e);
    if (r.left < -1 || r.right > innerWidth + 1) found.push(name(e) + ' reaches ' + Math.round(r.left) + '..' + Math.round(r.right));
    else if (s.overflowX !== 'visible' && s.textOverflow !== 'ellipsis' && e.scrollWidth > e.clientWidth + 1)
      found.push(name(e) + (s.overflowX === 'hidden' || s.overflowX === 'clip' ? ' cuts ' : ' scrolls ') + e.scrollWidth + ' > ' + e.clientWidth);
  }
  return found;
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
    ASSERT_TRUE(p.wait_for("floating", "document.querySelector(\".dock-pin.listening[aria-label='Grace']\")"));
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

TEST_F(Looks, AtTheSmallestSizeLongTextsTheDialogAndAFailedUpdateStayInTheWindow) {
  gtk_test::TempDir feed_dir;
  TlsServer feed(feed_dir.path());
  if (!feed.ok()) GTEST_SKIP() << "no TLS server on loopback (openssl missing?)";
  const Json newer = {{"version", "5.10.0"},
                      {"url", feed.url("/update.tar.gz")},
                      {"signature", "c3RhbmQtaW4gc2lnbmF0dXJl"}};
  feed.answer("/feed.json", TlsAnswer{200, {{"Content-Type", "application/json"}}, newer.dump()});
  feed.answer("/update.tar.gz", TlsAnswer{200, {{"Content-Type", "application/gzip"}}, "stand-in archive"});
  // A page whose title is one 300-character word and whose description runs to 2,000 characters.
  gtk_test::HttpServer pages;
  std::string description;
  while (description.size() < 2000) description += "Every quarter the plan grows a little longer. ";
  pages.add("/long", "<html><head><meta property=\"og:title\" content=\"" + std::string(300, 'W') +
                         "\"><meta property=\"og:description\" content=\"" + description + "\"></head></html>");
  const std::string link = "http://docs.example.test:" + std::to_string(pages.port()) + "/long";

  auto& p = product({.backend = true,
                     .env = {{"WORKERS_TEST_PREVIEW_HOSTS", "docs.example.test"},
                             {"WORKERS_TEST_UPDATER", Json{{"endpoints", {feed.url("/feed.json")}},
                                                           {"pubkey", "c3RhbmQtaW4ga2V5"},
                                                           {"ca_file", feed.ca_file().string()}}
                                                         .dump()}}});
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  p.services().add_message(StandInServices::kWorkspaceId, StandInServices::kLaunchPlansId,
                           {{"author", {{"name", "Charles"}, {"kind", "user"}}}, {"text", "Read " + link}});
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  main_size(920, 600);
  auto& d = p.driver();

  // The card keeps both texts inside it, each cut short.
  ASSERT_TRUE(click_text(".place-button", "Home"));
  ASSERT_TRUE(click_text(".place-link", "Launch plans"));
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.conversation .link-preview-description')")) << p.text_of("main");
  shot("main", "looks-small-long-preview");
  const Json card = d.execute(kPreviewLook);
  EXPECT_EQ(card["title"], true) << "the title runs out of its card: " << card;
  EXPECT_EQ(card["description"], true) << card;
  EXPECT_EQ(card["shortened"], true) << card;
  EXPECT_LT(card["card"][1].get<int>(), 200) << "the description is not shortened: " << card;

  // The settings dialog fits the window, and its "Done" can be clicked without scrolling.
  ASSERT_TRUE(d.click(".user-menu-button")) << d.error();
  ASSERT_TRUE(click_text(".user-menu [role^=menuitem]", "Floating workers settings"));
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('dialog.floating-settings[open]')")) << p.text_of("main");
  shot("main", "looks-small-dock-settings");
  const Json dialogs = d.execute(kDialogsLook);
  ASSERT_EQ(dialogs.size(), 1u) << dialogs;
  EXPECT_EQ(dialogs[0]["inside"], true) << "a dialog reaches past the window: " << dialogs;
  EXPECT_EQ(dialogs[0]["done"], true) << "\"Done\" is out of reach: " << dialogs;
  ASSERT_TRUE(click_text("dialog.floating-settings button", "Done"));
  ASSERT_TRUE(p.wait_for("main", "!document.querySelector('dialog[open]')"));

  // The update this copy cannot install, its details open, over the assistant.
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('#update-banner')?.innerText.includes('Update available')"))
      << p.text_of("main");
  ASSERT_TRUE(d.click("#update-banner .update-banner-actions button:not(.secondary)")) << d.error();
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('#update-banner')?.innerText.includes('Update failed')"))
      << p.text_of("main");
  ASSERT_TRUE(d.click("#update-banner .failure-detail summary")) << d.error();
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('#update-banner .failure-detail[open]')"));
  ASSERT_TRUE(click_text(".place-button", "Assistant"));
  ASSERT_TRUE(p.wait_for("main", "document.querySelector('.assistant-ready')")) << p.text_of("main");
  shot("main", "looks-small-update-failed-assistant");
  const Json attach = d.execute(kAttachLook);
  EXPECT_EQ(attach["inside"], true) << "\"Attach files…\" is below the window: " << attach;
}

// Names of 300 letters without a space (a workspace, a worker, a conversation, a message's
// author, a file) wrap within their column in every view that shows them, at the window's
// normal and smallest size, and nothing scrolls sideways: window main, the palette, the
// dock's names, its pin chooser and its conversation card. An e-mail address of 253
// characters (the longest there is) shows its start in main's bar, which leaves the workspace
// picker room, and whole in the user menu; opened with the pointer and closed with Escape,
// the menu leaves the page where it was.
TEST_F(Looks, LongUnbrokenNamesWrapWithinTheirColumnEverywhere) {
  const auto long_name = [](std::string start) {
    while (start.size() < 300) start += "abcdefghijklmnopqrstuvwxyz";
    return start.substr(0, 300);
  };
  const std::string org = StandInServices::kWorkspaceId;
  auto& p = product();
  if (auto why = p.unavailable()) GTEST_SKIP() << *why;
  p.services().set_workspaces(Json::array({{{"id", org}, {"name", long_name("Analytical")}},
                                          {{"id", StandInServices::kSecondWorkspaceId}, {"name", "Difference Engines"}}}));
  p.services().rename(org, StandInServices::kGraceId, long_name("Grace"));
  p.services().rename(org, StandInServices::kLaunchPlansId, long_name("Launch"));
  p.services().add_message(org, StandInServices::kLaunchPlansId,
                           {{"author", {{"name", long_name("Charles")}, {"kind", "user"}}},
                            {"text", long_name("Tuesday")},
                            {"files", {{{"name", long_name("brief") + ".txt"},
                                        {"url", p.services().add_file("brief.txt", "Launch on Tuesday.\n")},
                                        {"size", 19}}}}});
  p.services().add_drive_item(org, {{"kind", "doc"}, {"name", long_name("Budget")}, {"updatedAt", "2026-12-15T16:00:00Z"}});
  const std::string email =
      "augusta.ada.king.countess.of.lovelace.notes.on.the.engine.by.aal@"
      "notes-on-the-sketch-of-the-analytical-engine-invented-by-babbag."
      "translated-from-the-memoir-of-luigi-federico-menabrea-with-note."
      "by-the-translator-augusta-ada-countess-of-lovel.example.test";
  ASSERT_EQ(email.size(), 253u);
  p.services().set_email(email);
  ASSERT_TRUE(p.start()) << p.error();
  ASSERT_TRUE(p.sign_in()) << p.error();
  auto& d = p.driver();
  const auto fits = [&](const std::string& label, const std::string& shot_name) {
    shot(label, shot_name);
    EXPECT_EQ(d.execute(kSideways), Json::array()) << shot_name;
  };

  for (const auto& [width, height, size] : {std::tuple{1280, 860, "normal"}, std::tuple{920, 600, "small"}}) {
    const std::string prefix = std::string("looks-long-names-") + size;
    main_size(width, height);
    ASSERT_TRUE(click_text(".place-button", "Home"));
    ASSERT_TRUE(p.wait_for("main", "document.querySelector('.place-home')?.innerText.includes('Launchabc')")) << p.text_of("main");
    fits("main", prefix + "-home");
    // The picker keeps room for the start of the workspace's name beside the address.
    EXPECT_GE(d.execute("return document.querySelector('.workspace-picker').clientWidth").get<int>(), 120) << prefix;
    // The user menu, opened with the pointer: the whole address, wrapped within the window.
    ASSERT_TRUE(pointer_click_in_main(".user-menu-button", ""));
    ASSERT_TRUE(p.wait_for("main", "document.querySelector('.user-menu-list:not([hidden])')")) << p.text_of("main");
    EXPECT_EQ(d.execute("return document.querySelector('.user-menu-email').textContent"), email);
    fits("main", prefix + "-user-menu");
    xdotool("key Escape");
    ASSERT_TRUE(p.wait_for("main", "document.querySelector('.user-menu-list[hidden]')")) << p.text_of("main");
    EXPECT_EQ(d.execute("return [scrollX, document.scrollingElement.scrollLeft]"), Json::array({0, 0})) << prefix;
    ASSERT_TRUE(click_text(".place-link", "Graceabc"));
    ASSERT_TRUE(place(std::string("worker:") + StandInServices::kGraceId));
    ASSERT_TRUE(p.wait_for("main", "document.querySelector('.message')")) << p.text_of("main");
    fits("main", prefix + "-worker");
    ASSERT_TRUE(click_text(".place-button", "Home"));
    ASSERT_TRUE(click_text(".place-link", "Launchabc"));
    ASSERT_TRUE(p.wait_for("main", "[...document.querySelectorAll('.message-author')].some((a) => a.textContent.startsWith('Charlesabc'))"))
        << p.text_of("main");
    fits("main", prefix + "-conversation");
    const Json list = d.execute("const b = document.querySelector('.conversation-body'); return [b.scrollWidth, b.clientWidth]");
    EXPECT_LE(list[0].get<int>(), list[1].get<int>()) << "the message list scrolls sideways";
    ASSERT_TRUE(click_text(".place-button", "Drive"));
    ASSERT_TRUE(p.wait_for("main", "[...document.querySelectorAll('.place-link')].some((l) => l.textContent.includes('Budgetabc'))"));
    fits("main", prefix + "-drive");
    ASSERT_TRUE(click_text(".place-link", "Budgetabc"));
    ASSERT_TRUE(p.wait_for("main", std::string(kPlace) + ".startsWith('drive-item:')"));
    ASSERT_TRUE(p.wait_for("main", "document.querySelector('.place-header h1')"));
    fits("main", prefix + "-drive-item");
  }

  // The palette, filtered to the long names.
  xdotool("mousemove 5 5 key ctrl+shift+space");
  ASSERT_TRUE(eventually([&] { return viewable(palette()); }));
  ASSERT_TRUE(p.wait_for("palette", "document.activeElement?.classList.contains('palette-field')")) << p.text_of("palette");
  xdotool("type --delay 40 abc");
  ASSERT_TRUE(p.wait_for("palette", "document.querySelectorAll('.palette-option').length >= 2")) << p.text_of("palette");
  fits("palette", "looks-long-names-palette");
  xdotool("key Escape");
  ASSERT_TRUE(eventually([&] { return !viewable(palette()); }));

  // The dock with names under its pins, its pin chooser, and the long-named conversation.
  ASSERT_EQ(p.invoke("set_floating_enabled", {{"enabled", true}}), Json({{"ok", nullptr}}));
  ASSERT_TRUE(p.wait_for("floating", "document.querySelector('.dock-pin')")) << p.text_of("floating");
  pins(3);
  ASSERT_TRUE(d.switch_to("floating"));
  ASSERT_EQ(p.invoke("set_floating_settings", {{"settings", {{"showNames", true}}}}), Json({{"ok", nullptr}}));
  ASSERT_TRUE(p.wait_for("floating", "document.querySelectorAll('.dock-name').length === 3"));
  ASSERT_TRUE(eventually([&] { return d.execute(kRailFills) == true; })) << "the named dock's card and window differ";
  fits("floating", "looks-long-names-dock");
  const auto panel = [&](const Json& worker, const Json& channel) {
    const Json open = {{"userId", p.services().user().id}, {"orgId", org}, {"workerId", worker}, {"channelId", channel}};
    return p.invoke("set_floating_panel", {{"panel", open}, {"toggle", false}, {"expectedRevision", nullptr}});
  };
  ASSERT_EQ(panel(nullptr, nullptr), Json({{"ok", nullptr}}));
  ASSERT_TRUE(eventually([&] { return viewable(titled("Worker conversation")); }));
  ASSERT_TRUE(p.wait_for("floating-chat", "document.querySelector('.dock-chooser')")) << p.text_of("floating-chat");
  fits("floating-chat", "looks-long-names-dock-chooser");
  ASSERT_TRUE(d.switch_to("floating"));
  ASSERT_EQ(panel(nullptr, StandInServices::kLaunchPlansId), Json({{"ok", nullptr}}));
  ASSERT_TRUE(p.wait_for("floating-chat", "[...document.querySelectorAll('.message-author')].some((a) => a.textContent.startsWith('Charlesabc'))"))
      << p.text_of("floating-chat");
  fits("floating-chat", "looks-long-names-dock-conversation");
}

}  // namespace
}  // namespace e2e
