// What a panel's host reads of the tray's status-notifier item: the icon's pixels in the
// byte order the protocol names, the tooltip, the menu's path, and which activations are the
// repeats of a double click; and what the tray hears of the item's registration.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "bus_object.h"
#include "shell/gtk/status_notifier.h"

namespace {

namespace g = workers::shell::gtk;

std::string print(GVariant* value) {
  if (!value) return "null";
  g_variant_ref_sink(value);
  gchar* text = g_variant_print(value, TRUE);
  std::string out = text;
  g_free(text);
  g_variant_unref(value);
  return out;
}

TEST(ItemPixmap, GivesEachPixelAsAlphaRedGreenBlueInThatByteOrder) {
  // Two rows of two pixels, each row padded to 12 bytes as image rows are; the padding is
  // not part of the image.
  const std::vector<uint8_t> rgba = {
      0x10, 0x20, 0x30, 0x40, 0x11, 0x21, 0x31, 0x41, 0xee, 0xee, 0xee, 0xee,  //
      0xff, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff, 0x00, 0xee, 0xee, 0xee, 0xee,  //
  };
  auto pixmap = g::item_pixmap(rgba.data(), 2, 2, 12, 4);
  EXPECT_EQ(pixmap.width, 2);
  EXPECT_EQ(pixmap.height, 2);
  EXPECT_EQ(pixmap.argb, (std::vector<uint8_t>{0x40, 0x10, 0x20, 0x30, 0x41, 0x11, 0x21, 0x31,  //
                                               0x80, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff}));

  // An image without an alpha channel is opaque.
  const std::vector<uint8_t> rgb = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x00};
  EXPECT_EQ(g::item_pixmap(rgb.data(), 2, 1, 8, 3).argb,
            (std::vector<uint8_t>{0xff, 0x01, 0x02, 0x03, 0xff, 0x04, 0x05, 0x06}));
}

TEST(ItemProperty, AnswersWhatAHostReads) {
  g::ItemLook look{"workers-main", "Tavix", "", "", {{1, 1, {0xff, 0x0a, 0x0b, 0x0c}}}, "/MenuBar"};
  EXPECT_EQ(print(g::item_property(look, "Id")), "'workers-main'");
  EXPECT_EQ(print(g::item_property(look, "Category")), "'ApplicationStatus'");
  EXPECT_EQ(print(g::item_property(look, "Status")), "'Active'");
  // A host that reads it as true opens the menu on a left click.
  EXPECT_EQ(print(g::item_property(look, "ItemIsMenu")), "false");
  EXPECT_EQ(print(g::item_property(look, "Menu")), "objectpath '/MenuBar'");
  EXPECT_EQ(print(g::item_property(look, "IconPixmap")), "[(1, 1, [byte 0xff, 0x0a, 0x0b, 0x0c])]");
  EXPECT_EQ(print(g::item_property(look, "IconName")), "''");
  EXPECT_EQ(print(g::item_property(look, "AttentionIconPixmap")), "@a(iiay) []");
  EXPECT_EQ(print(g::item_property(look, "NoSuchProperty")), "null");

  // No tooltip yet: none shown, and the title is the program's name.
  EXPECT_EQ(print(g::item_property(look, "ToolTip")), "('', @a(iiay) [], '', '')");
  EXPECT_EQ(print(g::item_property(look, "Title")), "'Tavix'");
  look.tooltip = "Tavix \u2014 3 unread \u00b7 wake word paused";
  EXPECT_EQ(print(g::item_property(look, "ToolTip")),
            "('', @a(iiay) [], 'Tavix \u2014 3 unread \u00b7 wake word paused', '')");
  EXPECT_EQ(print(g::item_property(look, "Title")), "'Tavix \u2014 3 unread \u00b7 wake word paused'");
}

TEST(ActivationFilter, TellsTheRepeatsOfADoubleClickFromNewClicks) {
  constexpr int64_t kWindow = 400'000;  // microseconds
  constexpr int kDistance = 5;
  struct Activation {
    int64_t at_us;
    int x, y;
    bool repeat;
  };
  const std::vector<std::pair<const char*, std::vector<Activation>>> cases = {
      {"a single click", {{1'000'000, 10, 10, false}}},
      // A host that activates on each press, and once more for the double press.
      {"a double click", {{1'000'000, 10, 10, false}, {1'150'000, 11, 10, true}, {1'150'100, 11, 10, true}}},
      {"two clicks apart in time", {{1'000'000, 10, 10, false}, {1'500'000, 10, 10, false}}},
      {"two clicks apart on screen", {{1'000'000, 10, 10, false}, {1'100'000, 30, 10, false}}},
      {"a click after a double click", {{0, 0, 0, false}, {100'000, 0, 0, true}, {900'000, 0, 0, false}}},
      {"a clock that went back", {{1'000'000, 10, 10, false}, {900'000, 10, 10, false}}},
  };
  for (const auto& [name, activations] : cases) {
    g::ActivationFilter filter;
    for (std::size_t i = 0; i < activations.size(); ++i) {
      const auto& a = activations[i];
      EXPECT_EQ(filter.repeat(a.at_us, a.x, a.y, kWindow, kDistance), a.repeat) << name << ", activation " << i;
    }
  }
}

// A panel's watcher on a bus of the test's own that refuses the first `refusals` items that
// register, as one does while it takes its name before it serves its object. Its calls come
// on a thread of its own.
class RefusingWatcher {
 public:
  RefusingWatcher(const char* address, int refusals)
      : refusals_(refusals),
        object_(address,
                "<node><interface name='org.kde.StatusNotifierWatcher'><method name='RegisterStatusNotifierItem'>"
                "<arg type='s' direction='in'/></method></interface></node>",
                "/StatusNotifierWatcher", kTable, this, "org.kde.StatusNotifierWatcher") {}
  int asked() const { return asked_; }

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                      GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<RefusingWatcher*>(data);
    if (++self->asked_ > self->refusals_) return g_dbus_method_invocation_return_value(call, nullptr);
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownObject", "not served yet");
  }
  static constexpr GDBusInterfaceVTable kTable = {on_call, nullptr, nullptr, {}};

  const int refusals_;
  std::atomic<int> asked_ = 0;
  // Last, so it goes first: no call reaches the rest once it is being taken apart.
  gtk_test::BusObject object_;
};

// The tray shows an icon of its own while the item is not shown, so it hears one answer: the
// item taken, or refused once its tries (the first and five more) are used up; never a refusal
// that a later try undoes.
TEST(StatusNotifierItem, TellsTheTrayTheAnswerOfItsLastTryOnly) {
  gchar* daemon_program = g_find_program_in_path("dbus-daemon");
  if (!daemon_program) GTEST_SKIP() << "no dbus-daemon to run a bus of the test's own";
  g_free(daemon_program);
  struct Case {
    int refusals;
    std::vector<std::pair<bool, int>> told;  // shown, and how often the watcher had been asked by then
  };
  const Case cases[] = {
      {0, {{true, 1}}},
      {2, {{true, 3}}},
      {100, {{false, 6}}},
  };
  for (const auto& c : cases) {
    GTestDBus* daemon = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(daemon);
    const char* address = g_test_dbus_get_bus_address(daemon);
    {
      RefusingWatcher watcher(address, c.refusals);
      GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      ASSERT_NE(bus, nullptr);
      std::vector<std::pair<bool, int>> told;
      g::StatusNotifierItem::Handlers handlers;
      handlers.shown = [&](bool shown) { told.emplace_back(shown, watcher.asked()); };
      auto item = g::StatusNotifierItem::serve(bus, g::ItemLook{"workers-main", "Tavix", "", "", {}, "/MenuBar"},
                                               std::move(handlers));
      ASSERT_TRUE(item.ok()) << item.error();
      const auto until = [](auto done, std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
      };
      // Every try fits in 10 s (3.1 s of waits between them); a second answer would follow a
      // first one within a try's wait.
      until([&] { return !told.empty(); }, std::chrono::seconds(10));
      until([] { return false; }, std::chrono::milliseconds(500));
      EXPECT_EQ(told, c.told) << c.refusals << " refusals";
      item->reset();
      g_object_unref(bus);
    }
    g_test_dbus_down(daemon);
    g_object_unref(daemon);
  }
}

}  // namespace
