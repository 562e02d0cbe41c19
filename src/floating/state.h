// The dock's state record, its settings and panel records, and their JSON forms.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>
#include <string>

namespace workers::shell {
class Shell;
}

namespace workers::floating {

enum class Edge { Left, Right };
enum class Screen { Main, Pointer, Primary };
enum class RailSize { Small, Medium, Large };
enum class Attention { Badge, Pulse };

struct FloatingSettings {
  bool autoHide = false;
  Edge edge = Edge::Right;
  Screen screen = Screen::Main;
  bool onlyWhenActive = false;
  RailSize size = RailSize::Medium;
  bool showNames = false;
  bool magnify = false;
  bool overFullscreen = true;
  bool hideWithMain = false;
  bool fadeWhenIdle = false;
  bool shortcut = false;
  Attention attention = Attention::Badge;
  bool operator==(const FloatingSettings&) const = default;
};

struct FloatingPanel {
  std::string userId;
  std::string orgId;
  std::optional<std::string> workerId;
  std::optional<std::string> channelId;
  bool operator==(const FloatingPanel&) const = default;
};

struct FloatingState {
  bool enabled = false;
  bool expanded = false;
  uint32_t rail_height = 320;
  bool ready = false;
  std::optional<FloatingPanel> panel;
  uint64_t revision = 0;
  FloatingSettings settings;
  bool revealed = true;
  // Held but never written out.
  bool active = false;
  bool needs_attention = false;
  bool main_focused = false;
};

// Managed state: one lock around the one record. Users copy what they need and
// release the lock before touching a window or a file.
struct FloatingStore {
  std::mutex mutex;
  FloatingState state;
};

const char* write_edge(Edge edge);
const char* write_screen(Screen screen);
const char* write_rail_size(RailSize size);
const char* write_attention(Attention attention);

// Compact JSON, keys in declaration order.
std::string serialize_floating_settings(const FloatingSettings& settings);
std::string serialize_floating_panel(const FloatingPanel& panel);
std::string serialize_floating_state(const FloatingState& state);
// The same form as a JSON value, for a command's answer or an event's payload.
nlohmann::ordered_json floating_state_json(const FloatingState& state);

FloatingState floating_state_snapshot(shell::Shell& app);

}  // namespace workers::floating
