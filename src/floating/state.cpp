#include "floating/state.h"

#include "shell/shell.h"

namespace workers::floating {

using ordered = nlohmann::ordered_json;

const char* write_edge(Edge edge) { return edge == Edge::Left ? "left" : "right"; }

const char* write_screen(Screen screen) {
  switch (screen) {
    case Screen::Main: return "main";
    case Screen::Pointer: return "pointer";
    case Screen::Primary: return "primary";
  }
  return "main";
}

const char* write_rail_size(RailSize size) {
  switch (size) {
    case RailSize::Small: return "small";
    case RailSize::Medium: return "medium";
    case RailSize::Large: return "large";
  }
  return "medium";
}

const char* write_attention(Attention attention) { return attention == Attention::Pulse ? "pulse" : "badge"; }

namespace {

ordered settings_json(const FloatingSettings& s) {
  ordered j = ordered::object();
  j["autoHide"] = s.autoHide;
  j["edge"] = write_edge(s.edge);
  j["screen"] = write_screen(s.screen);
  j["onlyWhenActive"] = s.onlyWhenActive;
  j["size"] = write_rail_size(s.size);
  j["showNames"] = s.showNames;
  j["magnify"] = s.magnify;
  j["overFullscreen"] = s.overFullscreen;
  j["hideWithMain"] = s.hideWithMain;
  j["fadeWhenIdle"] = s.fadeWhenIdle;
  j["shortcut"] = s.shortcut;
  j["attention"] = write_attention(s.attention);
  return j;
}

ordered optional_text(const std::optional<std::string>& text) { return text ? ordered(*text) : ordered(nullptr); }

ordered panel_json(const FloatingPanel& p) {
  ordered j = ordered::object();
  j["userId"] = p.userId;
  j["orgId"] = p.orgId;
  j["workerId"] = optional_text(p.workerId);
  j["channelId"] = optional_text(p.channelId);
  return j;
}

}  // namespace

std::string serialize_floating_settings(const FloatingSettings& settings) { return settings_json(settings).dump(); }

std::string serialize_floating_panel(const FloatingPanel& panel) { return panel_json(panel).dump(); }

std::string serialize_floating_state(const FloatingState& s) { return floating_state_json(s).dump(); }

ordered floating_state_json(const FloatingState& s) {
  ordered j = ordered::object();
  j["enabled"] = s.enabled;
  j["expanded"] = s.expanded;
  j["railHeight"] = s.rail_height;
  j["ready"] = s.ready;
  j["panel"] = s.panel ? panel_json(*s.panel) : ordered(nullptr);
  j["revision"] = s.revision;
  j["settings"] = settings_json(s.settings);
  j["revealed"] = s.revealed;
  return j;
}

FloatingState floating_state_snapshot(shell::Shell& app) {
  auto& store = app.state<FloatingStore>();
  std::lock_guard lock(store.mutex);
  return store.state;
}

}  // namespace workers::floating
