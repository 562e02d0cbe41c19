/*
 * Tests for reading and writing the floating dock's records. FloatingSettings and FloatingPanel
 * are read from a parsed Json value or from raw text, in an object form with named keys or an
 * array form by position. Each enumeration is read either as a plain string or as a one-key object
 * whose value is null. Rejections are checked by a fragment of the error text. Writing is checked
 * for exact key order and compact form, and every written record must read back equal. The
 * argument decoders that pull a settings or panel record out of a command's arguments are also
 * covered.
 */
#include <gtest/gtest.h>

#include <array>

#include "floating/records.h"

namespace workers::floating {
namespace {

// The compact text of a default-constructed FloatingSettings: twelve keys in a fixed order. It is
// compared byte for byte, so a changed default or key order must be changed here as well.
const char* const kDefaultSettings =
    R"({"autoHide":false,"edge":"right","screen":"main","onlyWhenActive":false,"size":"medium","showNames":false,)"
    R"("magnify":false,"overFullscreen":true,"hideWithMain":false,"fadeWhenIdle":false,"shortcut":false,)"
    R"("attention":"badge"})";

// Starts from the defaults and applies one edit, so each case names only the fields that differ.
// The parameter is a plain function pointer, so only captureless lambdas can be passed.
FloatingSettings with(void (*change)(FloatingSettings&)) {
  FloatingSettings s;
  change(s);
  return s;
}

// Because the check is a substring search, an empty message accepts any rejection text.
struct SettingsCase {
  const char* json;
  std::optional<FloatingSettings> expected;  // none: rejected
  const char* message = "";                  // part of the rejection
};

TEST(FloatingSettingsReader, ObjectAndArrayForms) {
  // Object keys may be absent and then keep their defaults. An array fills fields by position, so
  // [true] sets only autoHide and the twelve-element case lists them in constructor order.
  // Thirteen elements are rejected. A variant object must hold exactly one known key whose value
  // is null.
  const SettingsCase cases[] = {
      {"{}", FloatingSettings{}},
      {"[]", FloatingSettings{}},
      {R"({"edge":"left"})", with([](auto& s) { s.edge = Edge::Left; })},
      {R"({"edge":{"left":null}})", with([](auto& s) { s.edge = Edge::Left; })},
      {R"({"size":{"small":null},"screen":"pointer","attention":{"pulse":null}})", with([](auto& s) {
         s.size = RailSize::Small;
         s.screen = Screen::Pointer;
         s.attention = Attention::Pulse;
       })},
      {"[true]", with([](auto& s) { s.autoHide = true; })},
      {R"([true,"left","primary",true,"large",true,true,false,true,true,true,"pulse"])",
       FloatingSettings{true, Edge::Left, Screen::Primary, true, RailSize::Large, true, true, false, true, true, true,
                        Attention::Pulse}},
      // Unknown keys are skipped with whatever they hold; keys are compared exactly.
      {R"({"x":{"deep":[1,{"edge":5}]},"size":"large","Edge":"left","y":[[],{}]})",
       with([](auto& s) { s.size = RailSize::Large; })},
      {R"({"overFullscreen":false})", with([](auto& s) { s.overFullscreen = false; })},
      // Rejected: other forms of a boolean, other texts and shapes of a variant.
      {R"({"autoHide":1})", std::nullopt, "invalid type: integer `1`, expected a boolean in field `autoHide`"},
      {R"({"autoHide":"true"})", std::nullopt, "expected a boolean"},
      {R"({"autoHide":1.5})", std::nullopt, "expected a boolean"},
      {R"({"shortcut":null})", std::nullopt, "expected a boolean"},
      {R"({"edge":"Left"})", std::nullopt, "unknown variant `Left`, expected `left` or `right`"},
      {R"({"size":"huge"})", std::nullopt, "expected one of `small`, `medium`, `large`"},
      {R"({"edge":{"left":1}})", std::nullopt, "unit variant `left`"},
      {R"({"edge":{"left":null,"right":null}})", std::nullopt, "variant identifier"},
      {R"({"edge":{}})", std::nullopt, "variant identifier"},
      {R"({"edge":1})", std::nullopt, "variant identifier"},
      {R"([false,"right","main",false,"medium",false,false,true,false,false,false,"badge",false])", std::nullopt,
       "invalid length 13, expected struct FloatingSettings"},
      {R"([1])", std::nullopt, "element 1 of struct FloatingSettings"},
      {"null", std::nullopt, "struct FloatingSettings"},
      {"true", std::nullopt, "struct FloatingSettings"},
      {"3", std::nullopt, "struct FloatingSettings"},
      {R"("left")", std::nullopt, "struct FloatingSettings"},
  };
  // ASSERT stops at the first failing case. The JSON text is streamed with each failure so the
  // failing case can be identified.
  for (const auto& c : cases) {
    auto read = floating_settings_from_value(Json::parse(c.json));
    if (c.expected) {
      ASSERT_TRUE(read.ok()) << c.json << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.json;
    } else {
      ASSERT_FALSE(read.ok()) << c.json;
      EXPECT_NE(read.error().find(c.message), std::string::npos) << c.json << ": " << read.error();
    }
  }
}

// Serialization always writes all twelve keys, defaults included, in the order of
// kDefaultSettings.
TEST(FloatingSettingsReader, WritesAllTwelveKeysInOrder) {
  EXPECT_EQ(serialize_floating_settings({}), kDefaultSettings);
  auto left = floating_settings_from_value(Json::parse(R"({"edge":"left"})"));
  ASSERT_TRUE(left.ok());
  std::string expected = kDefaultSettings;
  // Seven is the length of "right" with its quotes. It occurs only as the edge value, so only that
  // value is swapped.
  expected.replace(expected.find("\"right\""), 7, "\"left\"");
  EXPECT_EQ(serialize_floating_settings(*left), expected);
  // What is written reads back as the same record, in either reader.
  FloatingSettings all{true, Edge::Left, Screen::Pointer, true, RailSize::Small, true, true, false, true, true, true,
                       Attention::Pulse};
  // This goes through the text reader, not the Json value reader, so the round trip also covers
  // text parsing.
  auto back = floating_settings_from_reader(serialize_floating_settings(all));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, all);
}

TEST(FloatingSettingsReader, TextMustHoldOneValueAndNothingElse) {
  struct Case {
    std::string text;
    bool accepted;
    const char* message;
  };
  // Only space, tab, CR and LF may surround the value; a form feed is refused. Duplicate keys are
  // refused even inside skipped unknown keys. A byte-order mark, a NUL, trailing text, a second
  // value, an unclosed object, empty text and comments all fail. The NUL case is built with an
  // explicit length of 22 so the bytes after the NUL are kept.
  const Case cases[] = {
      {" \t\r\n{\"size\":\"large\"}\r\n ", true, ""},
      {"[true]\n", true, ""},
      {R"({"size":"large","size":"small"})", false, "duplicate field `size`"},
      {R"({"x":{"a":1,"a":2}})", false, "duplicate field `a`"},
      {"\xEF\xBB\xBF{}", false, "byte-order mark"},
      {std::string("{\"size\":\"large\"}\0{oops", 22), false, "a NUL byte is not JSON"},
      {"{} {}", false, ""},
      {"{}x", false, ""},
      {"\f{}", false, ""},
      {"{", false, ""},
      {"", false, ""},
      {"{/*c*/}", false, ""},
  };
  for (const auto& c : cases) {
    auto read = floating_settings_from_reader(c.text);
    // Acceptance is always checked; the message only on failure, where an empty fragment matches
    // anything.
    EXPECT_EQ(read.ok(), c.accepted) << c.text;
    if (!read.ok()) {
      EXPECT_NE(read.error().find(c.message), std::string::npos) << c.text << ": " << read.error();
    }
  }
}

TEST(FloatingEnumerations, EveryVariantReadsInBothFormsFromValuesAndText) {
  // For each variant, the written name must read back both as a bare string value and as the text
  // of a one-key object with null. A trailing token after the quoted name must make the text
  // reader fail.
  auto check = [](auto write, auto from_value, auto from_reader, auto variants) {
    for (auto v : variants) {
      std::string text = write(v);
      auto plain = from_value(Json(text));
      auto tagged = from_reader("{\"" + text + "\":null}");
      ASSERT_TRUE(plain.ok() && tagged.ok()) << text;
      EXPECT_EQ(*plain, v);
      EXPECT_EQ(*tagged, v);
      EXPECT_FALSE(from_reader("\"" + text + "\" x").ok()) << text;
    }
  };
  check(write_edge, edge_from_value, edge_from_reader, std::array{Edge::Left, Edge::Right});
  check(write_screen, screen_from_value, screen_from_reader,
        std::array{Screen::Main, Screen::Pointer, Screen::Primary});
  check(write_rail_size, rail_size_from_value, rail_size_from_reader,
        std::array{RailSize::Small, RailSize::Medium, RailSize::Large});
  check(write_attention, attention_from_value, attention_from_reader, std::array{Attention::Badge, Attention::Pulse});
  // Field ids count from 1 in key order, so autoHide is 1 and attention is 12. The lookup is
  // case-sensitive.
  EXPECT_EQ(floating_settings_field_id("autoHide"), 1);
  EXPECT_EQ(floating_settings_field_id("attention"), 12);
  EXPECT_EQ(floating_settings_field_id("autohide"), std::nullopt);
}

TEST(FloatingPanelReader, ObjectAndArrayForms) {
  struct Case {
    const char* json;
    std::optional<FloatingPanel> expected;
    const char* message = "";
  };
  // userId and orgId are required strings, and null is refused for them. workerId and channelId
  // may be absent or null, both giving no value, while an empty string stays an empty string.
  // Unknown keys are skipped, even one that reuses a known name inside. The array form needs
  // exactly four elements, and its errors count positions from one: a null second element reports
  // element 2.
  const Case cases[] = {
      {R"({"userId":"u","orgId":"o"})", FloatingPanel{"u", "o", std::nullopt, std::nullopt}},
      {R"({"userId":"u","orgId":"o","workerId":null,"channelId":"c","extra":{"userId":5}})",
       FloatingPanel{"u", "o", std::nullopt, "c"}},
      {R"({"userId":"","orgId":"","workerId":""})", FloatingPanel{"", "", "", std::nullopt}},
      {R"(["u","o",null,null])", FloatingPanel{"u", "o", std::nullopt, std::nullopt}},
      {R"(["u","o","w","c"])", FloatingPanel{"u", "o", "w", "c"}},
      {R"({})", std::nullopt, "missing field `userId`"},
      {R"({"workerId":"w"})", std::nullopt, "missing field `userId`"},
      {R"({"userId":"u"})", std::nullopt, "missing field `orgId`"},
      {R"({"userId":5,"orgId":"o"})", std::nullopt, "expected a string in field `userId`"},
      {R"({"userId":null,"orgId":"o"})", std::nullopt, "expected a string in field `userId`"},
      {R"({"userId":"u","orgId":"o","channelId":7})", std::nullopt, "expected a string or null"},
      {R"(["u","o"])", std::nullopt, "invalid length 2, expected struct FloatingPanel with 4 elements"},
      {R"(["u","o",null,null,null])", std::nullopt, "invalid length 5"},
      {R"(["u",null,null,null])", std::nullopt, "element 2 of struct FloatingPanel"},
      {R"("u")", std::nullopt, "struct FloatingPanel"},
  };
  for (const auto& c : cases) {
    auto read = floating_panel_from_value(Json::parse(c.json));
    if (c.expected) {
      ASSERT_TRUE(read.ok()) << c.json << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.json;
    } else {
      ASSERT_FALSE(read.ok()) << c.json;
      EXPECT_NE(read.error().find(c.message), std::string::npos) << c.json << ": " << read.error();
    }
  }
}

// All four keys are always written, with absent texts as null. Quote and backslash are escaped,
// newline becomes \n, and UTF-8 bytes pass through unchanged.
TEST(FloatingPanelReader, WritesFourKeysWithNullsAndEscapedTexts) {
  EXPECT_EQ(serialize_floating_panel({"u", "o", std::nullopt, std::nullopt}),
            R"({"userId":"u","orgId":"o","workerId":null,"channelId":null})");
  EXPECT_EQ(serialize_floating_panel({"a\"b\\", "\xC3\xB6\n", "w", ""}),
            R"({"userId":"a\"b\\","orgId":"ö\n","workerId":"w","channelId":""})");
  // An absent text differs from an empty one: the toggle compares panels this way.
  EXPECT_NE((FloatingPanel{"u", "o", std::nullopt, std::nullopt}), (FloatingPanel{"u", "o", "", std::nullopt}));
}

// The settings key must hold a valid settings record: absent, null, a string, or an unknown edge
// all fail.
TEST(FloatingArguments, SettingsAreRequiredAndAPanelMayBeAbsent) {
  auto settings = decode_settings_argument(Json::parse(R"({"settings":{"autoHide":true}})"));
  ASSERT_TRUE(settings.ok());
  EXPECT_TRUE(settings->autoHide);
  for (const char* args : {"{}", R"({"settings":null})", R"({"settings":"x"})", R"({"settings":{"edge":"up"}})"})
    EXPECT_FALSE(decode_settings_argument(Json::parse(args)).ok()) << args;

  // An absent or null panel key gives success with no panel rather than an error.
  for (const char* args : {"{}", R"({"panel":null})"}) {
    auto none = decode_panel_argument(Json::parse(args));
    ASSERT_TRUE(none.ok()) << args;
    EXPECT_EQ(*none, std::nullopt);
  }
  auto panel = decode_panel_argument(Json::parse(R"({"panel":["u","o",null,"c"]})"));
  ASSERT_TRUE(panel.ok());
  EXPECT_EQ(*panel, (FloatingPanel{"u", "o", std::nullopt, "c"}));
  // A panel object without userId is refused, not treated as no panel.
  EXPECT_FALSE(decode_panel_argument(Json::parse(R"({"panel":{"orgId":"o"}})")).ok());
}

}  // namespace
}  // namespace workers::floating
