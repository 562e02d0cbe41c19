/*
 * Reads and writes the dock's settings and panel records as JSON. Enumerations are written as the
 * text at their enumerator's index in a table, and read from a string or from a one-key object
 * with a null value. Each record is read from an object keyed by field name or from an array in
 * field order, and every refusal names the field or element it came from. The *_from_reader
 * functions run the strict text reader first, and the decode_*_argument functions pull records out
 * of a command's arguments object.
 */
#include "floating/records.h"

#include <array>
#include <utility>

#include "commands/args.h"
#include "floating/json_text.h"

namespace workers::floating {

namespace {

// Each table's order is the enumerator order: writers index by the enum's value and readers cast
// the matched index back, so entries cannot be reordered without the enum.
constexpr std::array<const char*, 2> kEdgeTexts{"left", "right"};
constexpr std::array<const char*, 3> kScreenTexts{"main", "pointer", "primary"};
constexpr std::array<const char*, 3> kRailSizeTexts{"small", "medium", "large"};
constexpr std::array<const char*, 2> kAttentionTexts{"badge", "pulse"};

// Field ids are a key's position plus one (autoHide is 1, attention is 12), matching the cases in
// set_settings_field and the element order of the array form.
constexpr std::array<const char*, 12> kSettingsKeys{
    "autoHide",  "edge",           "screen",       "onlyWhenActive", "size",     "showNames",
    "magnify",   "overFullscreen", "hideWithMain", "fadeWhenIdle",   "shortcut", "attention",
};

constexpr const char* kSettingsRecord = "struct FloatingSettings";
constexpr const char* kPanelRecord = "struct FloatingPanel";


// The message names the value's kind as describe_value renders it, followed by what was expected.
Error invalid_type(const Json& value, const std::string& expected) {
  return fail("invalid type: " + commands::describe_value(value) + ", expected " + expected);
}

// Adds where in the record a field's value was refused.
Error at(Error error, const std::string& where) {
  // Appends to the existing text, e.g. "invalid type: ..., expected a boolean" gains " in field
  // `magnify` of struct FloatingSettings".
  error.text += " in " + where;
  return error;
}

template <size_t N>
std::string expected_variants(const std::array<const char*, N>& texts) {
  // Two texts read "`left` or `right`"; longer tables read "one of `main`, `pointer`, `primary`".
  if constexpr (N == 2) {
    return std::string("`") + texts[0] + "` or `" + texts[1] + "`";
  } else {
    std::string list = "one of ";
    for (size_t i = 0; i < N; ++i) list += (i ? ", `" : "`") + std::string(texts[i]) + "`";
    return list;
  }
}

template <class E, size_t N>
Result<E> variant_from_text(const std::string& text, const std::array<const char*, N>& texts) {
  // Exact, case-sensitive match; the index of the hit becomes the enumerator, so "pointer" yields
  // the Screen enumerator with value 1.
  for (size_t i = 0; i < N; ++i)
    if (text == texts[i]) return static_cast<E>(i);
  return fail("unknown variant `" + text + "`, expected " + expected_variants(texts));
}

// A unit variant is written as its text; the object form with one key and a null value
// is read too, since that is how a variant without data is spelled in its tagged form.
template <class E, size_t N>
Result<E> variant_from_value(const Json& value, const std::array<const char*, N>& texts) {
  if (value.is_string()) return variant_from_text<E>(value.get<std::string>(), texts);
  if (value.is_object()) {
    // An empty object and one with several keys are both refused by length, e.g. {} gives "invalid
    // length 0".
    if (value.size() != 1)
      return fail("invalid length " + std::to_string(value.size()) + ", expected a map holding one variant identifier");
    auto only = value.begin();
    auto variant = variant_from_text<E>(only.key(), texts);
    if (!variant.ok()) return variant;
    // {"right": null} reads as right, while {"right": 1} is refused as an invalid type for unit
    // variant `right`.
    if (!only.value().is_null()) return invalid_type(only.value(), "unit variant `" + only.key() + "`");
    return variant;
  }
  return invalid_type(value, "variant identifier");
}

template <class E, size_t N>
Result<E> variant_from_reader(std::string_view text, const std::array<const char*, N>& texts) {
  // The text must be one JSON value, so a variant in a file is written quoted, e.g. "left".
  auto value = parse_json_text(text);
  if (!value.ok()) return std::move(value).take_error();
  return variant_from_value<E>(*value, texts);
}

Result<bool> boolean_from_value(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

// Field `id` (1..12) of the settings record from its JSON value.
Status set_settings_field(FloatingSettings& s, int id, const Json& value) {
  // Each helper writes its field only after the value has been read, so a refused value leaves
  // that field untouched.
  auto flag = [&](bool& field) -> Status {
    auto read = boolean_from_value(value);
    if (!read.ok()) return std::move(read).take_error();
    field = *read;
    return {};
  };
  auto variant = [&](auto& field, auto read) -> Status {
    if (!read.ok()) return std::move(read).take_error();
    field = *read;
    return {};
  };
  switch (id) {
    case 1: return flag(s.autoHide);
    case 2: return variant(s.edge, edge_from_value(value));
    case 3: return variant(s.screen, screen_from_value(value));
    case 4: return flag(s.onlyWhenActive);
    case 5: return variant(s.size, rail_size_from_value(value));
    case 6: return flag(s.showNames);
    case 7: return flag(s.magnify);
    case 8: return flag(s.overFullscreen);
    case 9: return flag(s.hideWithMain);
    case 10: return flag(s.fadeWhenIdle);
    case 11: return flag(s.shortcut);
    case 12: return variant(s.attention, attention_from_value(value));
  }
  // Ids outside 1..12 set nothing and succeed; the callers only pass ids from
  // floating_settings_field_id or array positions capped at the key count.
  return {};
}

Result<std::string> required_text(const Json& value, const std::string& where) {
  if (!value.is_string()) return at(invalid_type(value, "a string"), where);
  return value.get<std::string>();
}

// Null means absent; any other non-string value is refused with `where` appended.
Result<std::optional<std::string>> optional_text(const Json& value, const std::string& where) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return at(invalid_type(value, "a string or null"), where);
  return std::optional<std::string>(value.get<std::string>());
}

// Mirror of optional_text: an absent text is written as null, never left out.
Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// ---- Writers ----

const char* write_edge(Edge edge) { return kEdgeTexts[static_cast<size_t>(edge)]; }
// The enumerator's value must be a valid index into its table.
const char* write_screen(Screen screen) { return kScreenTexts[static_cast<size_t>(screen)]; }
const char* write_rail_size(RailSize size) { return kRailSizeTexts[static_cast<size_t>(size)]; }
const char* write_attention(Attention attention) { return kAttentionTexts[static_cast<size_t>(attention)]; }

// Writes every field under the key floating_settings_from_object reads, with enumerations as their
// texts, so the output reads back to the same settings.
Json floating_settings_json(const FloatingSettings& s) {
  Json j = Json::object();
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

// Absent worker and channel ids are written as null, which optional_text reads back as absent.
Json floating_panel_json(const FloatingPanel& p) {
  Json j = Json::object();
  j["userId"] = p.userId;
  j["orgId"] = p.orgId;
  j["workerId"] = optional_text_json(p.workerId);
  j["channelId"] = optional_text_json(p.channelId);
  return j;
}

// dump() with no indent argument gives compact text, with no spaces or newlines.
std::string serialize_floating_settings(const FloatingSettings& settings) {
  return floating_settings_json(settings).dump();
}

std::string serialize_floating_panel(const FloatingPanel& panel) { return floating_panel_json(panel).dump(); }

// ---- Settings ----

std::optional<int> floating_settings_field_id(std::string_view key) {
  // Linear search over the twelve keys; an unknown key gives none, which the object reader skips.
  for (size_t i = 0; i < kSettingsKeys.size(); ++i)
    if (key == kSettingsKeys[i]) return static_cast<int>(i + 1);
  return std::nullopt;
}

Result<FloatingSettings> floating_settings_from_object(const Json& object) {
  if (!object.is_object()) return invalid_type(object, kSettingsRecord);
  FloatingSettings settings;
  // Indexed by field id, so slot 0 stays unused; a key met a second time is refused before its
  // second value is read.
  std::array<bool, kSettingsKeys.size() + 1> seen{};
  for (auto it = object.begin(); it != object.end(); ++it) {
    auto id = floating_settings_field_id(it.key());
    // Unknown keys are ignored, so an object with extra fields still reads.
    if (!id) continue;
    if (seen[*id]) return fail("duplicate field `" + it.key() + "`");
    seen[*id] = true;
    if (auto set = set_settings_field(settings, *id, it.value()); !set.ok())
      return at(std::move(set).take_error(), "field `" + it.key() + "` of " + kSettingsRecord);
  }
  // Fields missing from the object keep their FloatingSettings defaults.
  return settings;
}

Result<FloatingSettings> floating_settings_from_array(const Json& array) {
  if (!array.is_array()) return invalid_type(array, kSettingsRecord);
  // Up to 12 elements are taken; a shorter array such as [true, "right"] sets autoHide and edge
  // and leaves the other ten fields at their defaults.
  if (array.size() > kSettingsKeys.size())
    return fail("invalid length " + std::to_string(array.size()) + ", expected " + kSettingsRecord + " with at most " +
                std::to_string(kSettingsKeys.size()) + " elements");
  FloatingSettings settings;
  for (size_t i = 0; i < array.size(); ++i) {
    // Element i sets field id i+1, so the array order follows kSettingsKeys.
    if (auto set = set_settings_field(settings, static_cast<int>(i + 1), array[i]); !set.ok())
      return at(std::move(set).take_error(), "element " + std::to_string(i + 1) + " of " + kSettingsRecord);
  }
  return settings;
}

Result<FloatingSettings> floating_settings_from_value(const Json& value) {
  // Both the object and the array forms are accepted; anything else, e.g. a string, is refused
  // naming struct FloatingSettings.
  if (value.is_object()) return floating_settings_from_object(value);
  if (value.is_array()) return floating_settings_from_array(value);
  return invalid_type(value, kSettingsRecord);
}

Result<FloatingSettings> floating_settings_from_reader(std::string_view text) {
  auto value = parse_json_text(text);
  if (!value.ok()) return std::move(value).take_error();
  return floating_settings_from_value(*value);
}

// ---- Panel ----

Result<FloatingPanel> floating_panel_visitor(const Json& object) {
  if (!object.is_object()) return invalid_type(object, kPanelRecord);
  // userId and orgId are required, so they are collected apart and checked after the loop;
  // workerId and channelId go straight into the panel and stay as constructed when absent.
  std::optional<std::string> user, org;
  FloatingPanel panel;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    const std::string where = "field `" + key + "` of " + kPanelRecord;
    // A later occurrence of the same key overwrites the earlier value; keys other than these four
    // are skipped.
    if (key == "userId" || key == "orgId") {
      auto text = required_text(it.value(), where);
      if (!text.ok()) return std::move(text).take_error();
      (key == "userId" ? user : org) = std::move(*text);
    } else if (key == "workerId" || key == "channelId") {
      auto text = optional_text(it.value(), where);
      if (!text.ok()) return std::move(text).take_error();
      (key == "workerId" ? panel.workerId : panel.channelId) = std::move(*text);
    }
  }
  // userId is checked first, so an object missing both fields reports only `userId`.
  if (!user) return fail("missing field `userId`");
  if (!org) return fail("missing field `orgId`");
  panel.userId = std::move(*user);
  panel.orgId = std::move(*org);
  return panel;
}

Result<FloatingPanel> floating_panel_from_array(const Json& array) {
  if (!array.is_array()) return invalid_type(array, kPanelRecord);
  // The array form needs all four elements in the order userId, orgId, workerId, channelId, with
  // null allowed only for the last two.
  if (array.size() != 4)
    return fail("invalid length " + std::to_string(array.size()) + ", expected " + kPanelRecord + " with 4 elements");
  // Element numbers in messages count from 1, e.g. array[2] is reported as "element 3".
  auto where = [](int n) { return "element " + std::to_string(n) + " of " + kPanelRecord; };
  auto user = required_text(array[0], where(1));
  if (!user.ok()) return std::move(user).take_error();
  auto org = required_text(array[1], where(2));
  if (!org.ok()) return std::move(org).take_error();
  auto worker = optional_text(array[2], where(3));
  if (!worker.ok()) return std::move(worker).take_error();
  auto channel = optional_text(array[3], where(4));
  if (!channel.ok()) return std::move(channel).take_error();
  return FloatingPanel{std::move(*user), std::move(*org), std::move(*worker), std::move(*channel)};
}

Result<FloatingPanel> floating_panel_from_value(const Json& value) {
  if (value.is_object()) return floating_panel_visitor(value);
  if (value.is_array()) return floating_panel_from_array(value);
  return invalid_type(value, kPanelRecord);
}

// ---- Enumerations ----

Result<Edge> edge_from_value(const Json& value) { return variant_from_value<Edge>(value, kEdgeTexts); }
Result<Screen> screen_from_value(const Json& value) { return variant_from_value<Screen>(value, kScreenTexts); }
Result<RailSize> rail_size_from_value(const Json& value) {
  return variant_from_value<RailSize>(value, kRailSizeTexts);
}
Result<Attention> attention_from_value(const Json& value) {
  return variant_from_value<Attention>(value, kAttentionTexts);
}

Result<Edge> edge_from_reader(std::string_view text) { return variant_from_reader<Edge>(text, kEdgeTexts); }
Result<Screen> screen_from_reader(std::string_view text) { return variant_from_reader<Screen>(text, kScreenTexts); }
Result<RailSize> rail_size_from_reader(std::string_view text) {
  return variant_from_reader<RailSize>(text, kRailSizeTexts);
}
Result<Attention> attention_from_reader(std::string_view text) {
  return variant_from_reader<Attention>(text, kAttentionTexts);
}

// ---- Command arguments ----

Result<FloatingSettings> decode_settings_argument(const Json& arguments) {
  // Missing settings are an error here, unlike the panel argument, where absence means no panel.
  if (!arguments.is_object() || !arguments.contains("settings"))
    return fail("command set_floating_settings missing required key settings");
  return floating_settings_from_value(arguments.at("settings"));
}

Result<std::optional<FloatingPanel>> decode_panel_argument(const Json& arguments) {
  // Non-object arguments, a missing key and a null panel all decode to no panel rather than to an
  // error.
  if (!arguments.is_object() || !arguments.contains("panel") || arguments.at("panel").is_null())
    return std::optional<FloatingPanel>();
  auto panel = floating_panel_from_value(arguments.at("panel"));
  if (!panel.ok()) return std::move(panel).take_error();
  return std::optional<FloatingPanel>(std::move(*panel));
}

}  // namespace workers::floating
