// What a panel's host reads of the tray's status-notifier item: the icon's pixels in the
// byte order the protocol names, the tooltip, the menu's path, and which activations are the
// repeats of a double click; and what the tray hears of the item's registration.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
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

// A dbus-daemon of the test's own and the item's connection to it.
class OwnBus {
 public:
  OwnBus() : daemon_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    g_test_dbus_up(daemon_);
    connection_ = join();
  }
  ~OwnBus() {
    if (connection_) g_object_unref(connection_);
    g_test_dbus_down(daemon_);
    g_object_unref(daemon_);
  }
  OwnBus(const OwnBus&) = delete;
  OwnBus& operator=(const OwnBus&) = delete;

  static bool available() {
    gchar* program = g_find_program_in_path("dbus-daemon");
    const bool found = program != nullptr;
    g_free(program);
    return found;
  }
  const char* address() const { return g_test_dbus_get_bus_address(daemon_); }
  // Another connection to the bus, as another program has; null when the bus cannot be reached.
  GDBusConnection* join() const {
    return g_dbus_connection_new_for_address_sync(
        address(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  // Ends a connection from join(), as its program does when it ends.
  static void leave(GDBusConnection* connection) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  GDBusConnection* connection() const { return connection_; }

 private:
  GTestDBus* daemon_;
  GDBusConnection* connection_ = nullptr;
};

// Runs the loop until `done` or `within` has passed.
template <class F>
void run_until(F done, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
}

// Long enough for a second answer to follow a first one.
void settle() {
  run_until([] { return false; }, std::chrono::milliseconds(500));
}

g::ItemLook look() { return {"workers-main", "Tavix", "", "", {}, "/MenuBar"}; }

// A panel's watcher on a bus of the test's own that refuses the first `refusals` items that
// register, as one does while it takes its name before it serves its object. It serves no
// properties. Its calls come on a thread of its own.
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
// that a later try undoes. A watcher that cannot say whether it has a host is taken at its word.
TEST(StatusNotifierItem, TellsTheTrayTheAnswerOfItsLastTryOnly) {
  if (!OwnBus::available()) GTEST_SKIP() << "no dbus-daemon to run a bus of the test's own";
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
    OwnBus bus;
    ASSERT_NE(bus.connection(), nullptr);
    RefusingWatcher watcher(bus.address(), c.refusals);
    std::vector<std::pair<bool, int>> told;
    g::StatusNotifierItem::Handlers handlers;
    handlers.shown = [&](bool shown) { told.emplace_back(shown, watcher.asked()); };
    auto item = g::StatusNotifierItem::serve(bus.connection(), look(), std::move(handlers));
    ASSERT_TRUE(item.ok()) << item.error();
    // Every try fits in 10 s (3.1 s of waits between them).
    run_until([&] { return !told.empty(); }, std::chrono::seconds(10));
    settle();
    EXPECT_EQ(told, c.told) << c.refusals << " refusals";
    item->reset();
  }
}

// A watcher that takes every item and says whether a host is registered with it, as the test
// sets it, and tells of hosts as they come and go. It can hold its answer to that question
// until the test gives one. Its calls come on a thread of its own.
class HostWatcher {
 public:
  HostWatcher(const char* address, bool host)
      : host_(host),
        object_(address,
                "<node><interface name='org.kde.StatusNotifierWatcher'><method name='RegisterStatusNotifierItem'>"
                "<arg type='s' direction='in'/></method><property name='IsStatusNotifierHostRegistered' type='b' "
                "access='read'/><signal name='StatusNotifierHostRegistered'/>"
                "<signal name='StatusNotifierHostUnregistered'/></interface></node>",
                "/StatusNotifierWatcher", kTable, this, "org.kde.StatusNotifierWatcher") {}
  ~HostWatcher() {
    // Gone without a word, as a watcher that ends.
    std::lock_guard lock(mutex_);
    if (held_) g_object_unref(held_);
  }

  void set_host(bool host) { host_ = host; }
  void hold_answers() { hold_ = true; }
  int asked() const { return asked_; }
  // Gives the held answer.
  void answer(bool host) {
    std::lock_guard lock(mutex_);
    if (held_) g_dbus_method_invocation_return_value(std::exchange(held_, nullptr), reply(host));
  }
  void emit(const char* signal) { emit_from(object_.connection(), signal); }
  static void emit_from(GDBusConnection* connection, const char* signal) {
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  signal, nullptr, nullptr);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  }

 private:
  static GVariant* reply(bool host) { return g_variant_new("(v)", g_variant_new_boolean(host)); }
  // The property's Get comes here, as the object serves no property itself.
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                      GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<HostWatcher*>(data);
    if (g_strcmp0(method, "Get") != 0) return g_dbus_method_invocation_return_value(call, nullptr);
    std::lock_guard lock(self->mutex_);
    ++self->asked_;
    if (self->hold_) {
      self->held_ = call;
      return;
    }
    g_dbus_method_invocation_return_value(call, reply(self->host_));
  }
  static constexpr GDBusInterfaceVTable kTable = {on_call, nullptr, nullptr, {}};

  std::atomic<bool> host_;
  std::atomic<bool> hold_ = false;
  std::atomic<int> asked_ = 0;  // how often it was asked whether it has a host
  std::mutex mutex_;
  GDBusMethodInvocation* held_ = nullptr;
  // Last, so it goes first: no call reaches the rest once it is being taken apart.
  gtk_test::BusObject object_;
};

// The item an item test serves, and what the tray heard of it.
struct Served {
  std::vector<bool> told;
  std::unique_ptr<g::StatusNotifierItem> item;
};

std::unique_ptr<Served> serve(GDBusConnection* bus) {
  auto served = std::make_unique<Served>();
  g::StatusNotifierItem::Handlers handlers;
  handlers.shown = [told = &served->told](bool shown) { told->push_back(shown); };
  auto item = g::StatusNotifierItem::serve(bus, look(), std::move(handlers));
  if (item.ok()) served->item = std::move(*item);
  return served;
}

// The XEmbed icon stands in while the watcher has no host, and goes when one comes; a host
// that goes leaves the item shown while the watcher still has another. Only the watcher speaks
// for its hosts.
TEST(StatusNotifierItem, IsShownWhileTheWatcherReportsAHost) {
  if (!OwnBus::available()) GTEST_SKIP() << "no dbus-daemon to run a bus of the test's own";
  for (bool host : {true, false}) {
    OwnBus bus;
    HostWatcher watcher(bus.address(), host);
    auto served = serve(bus.connection());
    ASSERT_TRUE(served->item);
    run_until([&] { return !served->told.empty(); }, std::chrono::seconds(10));
    settle();
    // Never the other answer first: no icon anywhere, or both at once, for a moment.
    EXPECT_EQ(served->told, std::vector<bool>{host}) << "with a host: " << host;
  }

  OwnBus bus;
  HostWatcher watcher(bus.address(), false);
  auto served = serve(bus.connection());
  auto& told = served->told;
  run_until([&] { return !told.empty(); }, std::chrono::seconds(10));

  // Anyone else on the bus claiming a host changes nothing.
  HostWatcher::emit_from(bus.connection(), "StatusNotifierHostRegistered");
  settle();
  EXPECT_EQ(told, std::vector<bool>{false});

  watcher.set_host(true);
  watcher.emit("StatusNotifierHostRegistered");
  run_until([&] { return told.size() == 2; }, std::chrono::seconds(10));
  EXPECT_EQ(told, (std::vector<bool>{false, true}));

  // One of two hosts goes.
  watcher.emit("StatusNotifierHostUnregistered");
  run_until([&] { return watcher.asked() == 2; }, std::chrono::seconds(10));
  settle();
  EXPECT_EQ(told, (std::vector<bool>{false, true}));

  watcher.set_host(false);
  watcher.emit("StatusNotifierHostUnregistered");
  run_until([&] { return told.size() == 3; }, std::chrono::seconds(10));
  settle();
  EXPECT_EQ(told, (std::vector<bool>{false, true, false}));
}

// Some watchers tell only of hosts that come: a host's leaving shows only as its connection
// leaving the bus, and the watcher's answer changing. The item asks again then, once for
// connections that leave together, and only while it believes a host draws it.
TEST(StatusNotifierItem, AsksTheWatcherAgainWhenAConnectionLeavesWhileAHostDrawsIt) {
  if (!OwnBus::available()) GTEST_SKIP() << "no dbus-daemon to run a bus of the test's own";
  OwnBus bus;
  HostWatcher watcher(bus.address(), false);
  auto served = serve(bus.connection());
  auto& told = served->told;
  run_until([&] { return !told.empty(); }, std::chrono::seconds(10));
  ASSERT_EQ(told, std::vector<bool>{false});
  // Long enough for the item to have asked, had it asked.
  const auto after_a_leaving = [] { run_until([] { return false; }, std::chrono::milliseconds(1500)); };

  OwnBus::leave(bus.join());
  after_a_leaving();
  EXPECT_EQ(watcher.asked(), 1) << "asked about a connection that left while no host drew the item";

  GDBusConnection* host = bus.join();
  ASSERT_NE(host, nullptr);
  watcher.set_host(true);
  watcher.emit("StatusNotifierHostRegistered");
  run_until([&] { return told.size() == 2; }, std::chrono::seconds(10));
  ASSERT_EQ(told, (std::vector<bool>{false, true}));

  // Three programs end together, none of them the host.
  std::vector<GDBusConnection*> others = {bus.join(), bus.join(), bus.join()};
  for (GDBusConnection* other : others) OwnBus::leave(other);
  run_until([&] { return watcher.asked() == 2; }, std::chrono::seconds(10));
  after_a_leaving();
  EXPECT_EQ(watcher.asked(), 2) << "not asked once for three connections that left together";
  EXPECT_EQ(told, (std::vector<bool>{false, true}));

  // The host ends, and the watcher says nothing: the XEmbed icon comes back.
  watcher.set_host(false);
  OwnBus::leave(host);
  run_until([&] { return told.size() == 3; }, std::chrono::seconds(10));
  EXPECT_EQ(told, (std::vector<bool>{false, true, false})) << "the host left unnoticed";

  // A host comes back; and leaves again, unannounced as before.
  host = bus.join();
  watcher.set_host(true);
  watcher.emit("StatusNotifierHostRegistered");
  run_until([&] { return told.size() == 4; }, std::chrono::seconds(10));
  watcher.set_host(false);
  OwnBus::leave(host);
  run_until([&] { return told.size() == 5; }, std::chrono::seconds(10));
  EXPECT_EQ(told, (std::vector<bool>{false, true, false, true, false}));
}

// The watcher's answer to whether it has a host may come after it told of a host that came,
// after the watcher went, or after the item is gone: it then changes nothing.
TEST(StatusNotifierItem, AnAnswerOvertakenByEventsChangesNothing) {
  if (!OwnBus::available()) GTEST_SKIP() << "no dbus-daemon to run a bus of the test's own";
  {
    OwnBus bus;
    HostWatcher watcher(bus.address(), false);
    watcher.hold_answers();
    auto served = serve(bus.connection());
    run_until([&] { return watcher.asked() == 1; }, std::chrono::seconds(10));
    ASSERT_EQ(watcher.asked(), 1);
    watcher.emit("StatusNotifierHostRegistered");
    run_until([&] { return !served->told.empty(); }, std::chrono::seconds(10));
    watcher.answer(false);  // as things were before the host came
    settle();
    EXPECT_EQ(served->told, std::vector<bool>{true}) << "a host came while the watcher was asked";
  }
  {
    OwnBus bus;
    auto watcher = std::make_unique<HostWatcher>(bus.address(), true);
    watcher->hold_answers();
    auto served = serve(bus.connection());
    run_until([&] { return watcher->asked() == 1; }, std::chrono::seconds(10));
    ASSERT_EQ(watcher->asked(), 1);
    watcher.reset();
    run_until([&] { return !served->told.empty(); }, std::chrono::seconds(10));
    settle();
    ASSERT_FALSE(served->told.empty()) << "the watcher went";
    EXPECT_FALSE(served->told.back()) << "the watcher went";
  }
  {
    OwnBus bus;
    HostWatcher watcher(bus.address(), true);
    watcher.hold_answers();
    auto served = serve(bus.connection());
    run_until([&] { return watcher.asked() == 1; }, std::chrono::seconds(10));
    ASSERT_EQ(watcher.asked(), 1);
    served->item.reset();
    watcher.answer(true);
    settle();
    EXPECT_EQ(served->told, std::vector<bool>{}) << "the item went";
  }
}

}  // namespace
