// The dock's settings record, the record of an open conversation, the settings'
// enumerations, and their JSON forms.
//
// Readers are strict: a value that does not have exactly its field's form rejects the
// whole record (no number for a boolean, no capitalised variant text), so what a page
// or a file holds is either read whole or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/result.h"

namespace workers::floating {

// Objects keep their members' order: records are written with their keys as declared.
using Json = nlohmann::ordered_json;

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

// The shell never looks inside these texts: it stores, compares and echoes them.
struct FloatingPanel {
  std::string userId;
  std::string orgId;
  std::optional<std::string> workerId;
  std::optional<std::string> channelId;
  bool operator==(const FloatingPanel&) const = default;
};

// ---- Writers: compact JSON, keys in declaration order, absent texts as null ----

const char* write_edge(Edge edge);
const char* write_screen(Screen screen);
const char* write_rail_size(RailSize size);
const char* write_attention(Attention attention);

Json floating_settings_json(const FloatingSettings& settings);
Json floating_panel_json(const FloatingPanel& panel);
std::string serialize_floating_settings(const FloatingSettings& settings);
std::string serialize_floating_panel(const FloatingPanel& panel);

// ---- Readers of parsed values ----

// The position 1..12 of a key of the settings object, or none for a key to skip.
std::optional<int> floating_settings_field_id(std::string_view key);

// An object or an array; any other value is rejected.
Result<FloatingSettings> floating_settings_from_value(const Json& value);
Result<FloatingSettings> floating_settings_from_object(const Json& object);
// Up to twelve elements in field order; missing trailing fields take their defaults.
Result<FloatingSettings> floating_settings_from_array(const Json& array);

// The object form of a panel.
Result<FloatingPanel> floating_panel_visitor(const Json& object);
// Exactly four elements in field order.
Result<FloatingPanel> floating_panel_from_array(const Json& array);
// An object or an array; any other value is rejected.
Result<FloatingPanel> floating_panel_from_value(const Json& value);

// A variant's text, or an object with that text as its one key and null as its value.
Result<Edge> edge_from_value(const Json& value);
Result<Screen> screen_from_value(const Json& value);
Result<RailSize> rail_size_from_value(const Json& value);
Result<Attention> attention_from_value(const Json& value);

// ---- Readers of JSON text: one value with optional space, tab, CR or LF around it ----

Result<FloatingSettings> floating_settings_from_reader(std::string_view text);
Result<Edge> edge_from_reader(std::string_view text);
Result<Screen> screen_from_reader(std::string_view text);
Result<RailSize> rail_size_from_reader(std::string_view text);
Result<Attention> attention_from_reader(std::string_view text);

// ---- Command arguments ----
// Each answers the reader's message; the command layer names the command and the key.

// The argument `settings` out of a command's named arguments: required, object or array.
Result<FloatingSettings> decode_settings_argument(const Json& arguments);
// The argument `panel`: a missing key or null means no panel.
Result<std::optional<FloatingPanel>> decode_panel_argument(const Json& arguments);

}  // namespace workers::floating
