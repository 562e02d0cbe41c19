/*
 * Checks the floating panel's state as JSON text: the exact answer a first run gives with no
 * settings files, how an open panel and counters at their type's largest values are written, and
 * that broadcasts emitted from several threads reach the main window in revision order, the last
 * one carrying the store's current state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "floating/settings_files.h"
#include "floating/state.h"
#include "shell/sim/sim_shell.h"
#include "../shell/program_authority.h"

namespace workers::floating {
namespace {

// Key order is part of the comparison: the serializer must write the fields in exactly this order,
// with the settings object nested before revealed.
const char* const kFirstRunState =
    R"({"enabled":false,"expanded":false,"railHeight":320,"ready":false,"panel":null,"revision":0,)"
    R"("settings":{"autoHide":false,"edge":"right","screen":"main","onlyWhenActive":false,"size":"medium",)"
    R"("showNames":false,"magnify":false,"overFullscreen":true,"hideWithMain":false,"fadeWhenIdle":false,)"
    R"("shortcut":false,"attention":"badge"},"revealed":true})";

TEST(FloatingState, FirstRunAnswerByteForByte) {
  // A first run: a data folder that does not exist yet holds neither file.
  FloatingStore store;
  // A folder name no test creates under gtest's temporary directory, so both settings files are
  // absent when the store loads.
  load_floating_files(store, std::filesystem::path(::testing::TempDir()) / "floating-first-run-none");
  EXPECT_EQ(serialize_floating_state(floating_state(store)), kFirstRunState);

  // The held-only fields never appear.
  store.state.active = store.state.needs_attention = store.state.main_focused = true;
  EXPECT_EQ(serialize_floating_state(floating_state(store)), kFirstRunState);
}

TEST(FloatingState, WritesAnOpenPanelAndTheCounters) {
  FloatingState s;
  s.enabled = s.expanded = s.ready = true;
  s.revealed = false;
  // The largest uint32 and uint64 values, which must come out as plain integers with no sign or
  // exponent.
  s.rail_height = 4294967295u;
  s.revision = 18446744073709551615ull;
  s.panel = FloatingPanel{"u", "o", "w", std::nullopt};
  s.settings.edge = Edge::Left;
  std::string text = serialize_floating_state(s);
  // Only the text before the settings object is compared whole; the settings are then checked
  // through their edge and the closing tail.
  EXPECT_EQ(text.substr(0, text.find(R"(,"settings")")),
            R"({"enabled":true,"expanded":true,"railHeight":4294967295,"ready":true,)"
            R"("panel":{"userId":"u","orgId":"o","workerId":"w","channelId":null},"revision":18446744073709551615)")
      << text;
  EXPECT_NE(text.find(R"("edge":"left")"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("attention":"badge"},"revealed":false})")) << text;
  EXPECT_EQ(floating_state_json(s).dump(), text);
}

TEST(FloatingState, BroadcastsFromManyThreadsArriveInStateOrder) {
  shell::sim::SimShell sim;
  shell::ShellContext context;
  context.app_scheme = "workers-app";
  context.authority = shell::testing::program_authority();
  ASSERT_TRUE(sim.build(std::move(context)).ok());
  sim.manage(std::make_shared<FloatingStore>());
  shell::WindowOptions main;
  main.label = "main";
  ASSERT_TRUE(sim.create_window(main).ok());
  auto& store = sim.state<FloatingStore>();

  constexpr int kThreads = 4, kChanges = 50;
  std::atomic<int> running = kThreads;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kChanges; ++i) {
        {
          std::lock_guard lock(store.mutex);
          ++store.state.revision;
        }
        emit_floating_state(sim);
      }
      --running;
    });
  }
  while (running > 0) sim.pump();
  for (auto& t : threads) t.join();
  emit_floating_state(sim);  // on the main thread: sent at once

  const auto& events = sim.window("main")->events;
  // 4 threads × 50 changes give 200 broadcasts, plus the one sent from this thread: 201 events.
  ASSERT_EQ(events.size(), size_t{kThreads * kChanges + 1});
  uint64_t last = 0;
  for (const auto& [name, payload] : events) {
    ASSERT_EQ(name, "workers://floating-state");
    uint64_t revision = payload.at("revision").get<uint64_t>();
    EXPECT_GE(revision, last) << "a broadcast overtook a newer one";
    last = revision;
  }
  // Every increment is made under the store's mutex, so none is lost and the last event carries
  // revision 200.
  EXPECT_EQ(last, uint64_t{kThreads * kChanges});
  EXPECT_EQ(events.back().second.dump(), serialize_floating_state(floating_state(store)));
}

}  // namespace
}  // namespace workers::floating
