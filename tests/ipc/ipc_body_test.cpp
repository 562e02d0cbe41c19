/*
 * Tests how the shell reads request bodies and JSON text, and how it picks a link out of launch
 * arguments. read_body pulls chunks from a ReadChunk callback up to a limit, and body_limit picks
 * that limit from the content type. decode_body leaves non-JSON bodies as raw bytes and parses
 * JSON ones, refusing them with the messages parse_json_body gives. read_json_text answers either
 * a Json or a JsonTextFault, strict by default and looser under JsonTextRules::Peer. scheme_link
 * is checked apart from the rest.
 */
#include "shell/ipc_body.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "shell/link_args.h"

namespace workers::shell {
namespace {

// Copies every character as a byte, so embedded NULs and high bytes in the cases reach the parser
// unchanged.
std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// `levels` arrays, one inside the other, with `inner` in the middle.
std::string nested(std::size_t levels, std::string_view inner = "") {
  // The depth of the result is levels, plus one when inner is itself an array or object: nested(2,
  // "{}") gives "[[{}]]", three levels deep.
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// A stream that hands out `total` bytes in reads of at most `step`, counting what it gave.
struct FakeStream {
  std::size_t total;
  std::size_t step = 100000;
  std::size_t given = 0;
  // The callback captures this, so the FakeStream must outlive every read. Once total is reached
  // it returns 0, which read_body must take as the end, since a total of 0 reads as an empty body.
  ReadChunk reader() {
    return [this](uint8_t* buffer, std::size_t size) -> Result<std::size_t> {
      // Each read stays within the caller's buffer, the step and what remains; total - given
      // cannot wrap, as given never passes total.
      std::size_t n = std::min({size, step, total - given});
      std::fill_n(buffer, n, uint8_t{'x'});
      given += n;
      return n;
    };
  }
};

TEST(IpcBody, ReadsUpToTheLimitAndStopsJustPastIt) {
  constexpr std::size_t kLimit = 1 << 20;
  // Totals of 0, 1, one below the limit and exactly the limit all read in full, so a body of
  // exactly the limit is accepted.
  for (std::size_t total : {std::size_t{0}, std::size_t{1}, kLimit - 1, kLimit}) {
    FakeStream stream{total};
    auto body = read_body(stream.reader(), kLimit);
    ASSERT_TRUE(body.ok()) << total << ": " << body.error();
    EXPECT_EQ(body->size(), total);
  }
  // A body far beyond the limit is refused after reading barely more than the limit.
  FakeStream huge{std::size_t{256} << 20};
  auto refused = read_body(huge.reader(), kLimit);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the request body is larger than 1 MiB");
  // Reads give at most 100000 bytes each, so this bound leaves room for only a few reads past 1
  // MiB before the refusal.
  EXPECT_LE(huge.given, kLimit + 300000);

  // A failing read is passed on with the stream's own message after a fixed prefix.
  auto broken = read_body([](uint8_t*, std::size_t) -> Result<std::size_t> { return fail("stream closed"); }, kLimit);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "cannot read the request body: stream closed");
}

TEST(IpcBody, LimitsFollowTheMediaType) {
  // Matching ignores case, surrounding spaces and any parameters after the semicolon; every other
  // type, and a missing content-type, gets the raw limit.
  EXPECT_EQ(body_limit({{"content-type", "application/json"}}), kMaxJsonBody);
  EXPECT_EQ(body_limit({{"content-type", " Application/JSON ; charset=utf-8"}}), kMaxJsonBody);
  EXPECT_EQ(body_limit({{"content-type", "application/octet-stream"}}), kMaxRawBody);
  EXPECT_EQ(body_limit({{"content-type", "text/plain"}}), kMaxRawBody);
  EXPECT_EQ(body_limit({}), kMaxRawBody);
  // Pins both values, 16 MiB and 512 MiB, so a change to either constant shows here.
  EXPECT_EQ(kMaxJsonBody, 16u << 20);
  EXPECT_EQ(kMaxRawBody, 512u << 20);
}

TEST(IpcBody, JsonBodiesAreStrict) {
  const std::string not_json = "the request body is not valid JSON";
  const std::string too_deep = not_json + ": it nests deeper than 128 levels";
  struct Case {
    std::string body;
    // An empty value means the body must be refused with error.
    std::optional<Json> value;  // none: refused
    std::string error = "";
  };
  // An empty body reads as an empty object. A repeated key is refused at any depth, and the
  // message names that key. Trailing text, a value cut short, a bad byte and a NUL after a whole
  // value, kept by the explicit length of 15, are all refused.
  const Case cases[] = {
      {"", Json::object()},
      {R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", Json::parse(R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})")},
      {" [1, \"x\", null] ", Json::parse("[1,\"x\",null]")},
      {R"({"a":1,"a":2})", std::nullopt, not_json + ": the key \"a\" appears twice in one object"},
      {R"({"o":{"k":1,"j":2,"k":3}})", std::nullopt, not_json + ": the key \"k\" appears twice in one object"},
      {R"([{"a":1},{"b":{"x":1,"x":1}}])", std::nullopt, not_json + ": the key \"x\" appears twice in one object"},
      {"\xEF\xBB\xBF{}", std::nullopt, not_json + ": it begins with a byte-order mark"},
      {"{\"a\":1} x", std::nullopt, not_json},
      {"{\"a\":", std::nullopt, not_json},
      {"\xFF", std::nullopt, not_json},
      {std::string("{\"a\":1}\0{\"a\":2}", 15), std::nullopt, not_json + ": it holds a NUL byte"},
      // Deep nesting: refused before anything copies or writes the value, which would
      // recurse once per level (100,000 levels ended the program).
      {nested(kMaxJsonDepth), Json::parse(nested(kMaxJsonDepth))},
      {nested(kMaxJsonDepth - 1, "{}"), Json::parse(nested(kMaxJsonDepth - 1, "{}"))},
      {nested(kMaxJsonDepth + 1), std::nullopt, too_deep},
      {nested(kMaxJsonDepth, "{}"), std::nullopt, too_deep},
      {"{\"payload\":" + nested(100000) + "}", std::nullopt, too_deep},
      {nested(100000, "\"unterminated"), std::nullopt, too_deep},
  };
  // The deep cases find the edge: kMaxJsonDepth levels read, as do kMaxJsonDepth - 1 arrays around
  // an object; one level more is refused. An unterminated string inside 100000 levels still gets
  // the depth message, so depth is judged before the rest of the text.
  for (const auto& c : cases) {
    // Only 80 characters go into the trace, as the deepest bodies run to 200000 brackets.
    SCOPED_TRACE(c.body.substr(0, 80));
    auto parsed = parse_json_body(bytes(c.body));
    if (c.value) {
      ASSERT_TRUE(parsed.ok()) << parsed.error();
      EXPECT_EQ(*parsed, *c.value);
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

// The one reader behind command bodies and the dock's settings files: what it refuses and
// why, before each caller words it.
TEST(JsonText, OneValueAndNothingElse) {
  using Kind = JsonTextFault::Kind;
  struct Case {
    std::string text;
    std::optional<Kind> fault;  // none: read
    std::string detail = "";
  };
  // Space, tab, CR and LF may surround the value. A NUL is Nul wherever it stands, after a value
  // or inside a string. For a repeated key the detail is the key; for NotJson it is the parser's
  // message, here naming column 6, where the x begins. Two values, a comment and empty text are
  // all NotJson.
  const Case cases[] = {
      {" \t\r\n{\"a\":[1,{\"a\":2}]}\r\n ", std::nullopt},
      {"true", std::nullopt},
      {std::string("true\0garbage", 12), Kind::Nul},
      {std::string("{\"size\":\"large\"}\0{oops", 22), Kind::Nul},
      {std::string("\"a\0b\"", 5), Kind::Nul},
      {"\xEF\xBB\xBFtrue", Kind::ByteOrderMark},
      {R"({"a":{"k":1,"k":2}})", Kind::RepeatedKey, "k"},
      {"true x", Kind::NotJson,
       "parse error at line 1, column 6: syntax error while parsing value - invalid literal; last read: 'true x'; "
       "expected end of input"},
      {"{} {}", Kind::NotJson},
      {"{/*c*/}", Kind::NotJson},
      {"", Kind::NotJson},
      {nested(kMaxJsonDepth), std::nullopt},
      {nested(kMaxJsonDepth + 1), Kind::TooDeep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // The answer is a variant rather than a Result, so each caller can turn the Kind into its own
    // message.
    auto read = read_json_text(c.text);
    if (!c.fault) {
      EXPECT_TRUE(std::holds_alternative<Json>(read));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<JsonTextFault>(read));
    const auto& fault = std::get<JsonTextFault>(read);
    EXPECT_EQ(fault.kind, *c.fault);
    // A case with no detail leaves the detail unchecked.
    if (!c.detail.empty()) EXPECT_EQ(fault.detail, c.detail);
  }
}

// A peer's answer (the update feed, the auth service's) may carry a mark or repeat a key,
// as common parsers allow; what is no JSON at all, or too deep, is refused for peers too.
TEST(JsonText, PeersMayMarkTheTextAndRepeatAKey) {
  using Kind = JsonTextFault::Kind;
  const std::string marked = "\xEF\xBB\xBF{\"a\":1}";
  const std::string repeated = R"({"a":1,"b":{"c":2,"c":3},"a":4})";
  // The calls without a rules argument use the strict rules, under which both texts above are
  // refused.
  auto peer = [](const std::string& text) { return read_json_text(text, JsonTextRules::Peer); };

  ASSERT_TRUE(std::holds_alternative<Json>(peer(marked)));
  EXPECT_EQ(std::get<Json>(peer(marked)), Json::parse(R"({"a":1})"));
  ASSERT_TRUE(std::holds_alternative<Json>(peer(repeated)));
  // a keeps its first position but takes 4, its last value, and c inside b takes 3.
  EXPECT_EQ(std::get<Json>(peer(repeated)).dump(), R"({"a":4,"b":{"c":3}})") << "the last value, in the first's place";

  EXPECT_EQ(std::get<JsonTextFault>(read_json_text(marked)).kind, Kind::ByteOrderMark);
  EXPECT_EQ(std::get<JsonTextFault>(read_json_text(repeated)).kind, Kind::RepeatedKey);
  // Peer rules still refuse a NUL, an object left open and one level past the depth limit.
  for (const std::string& refused : {std::string("true\0x", 6), std::string("{\"a\":1"), nested(kMaxJsonDepth + 1)})
    EXPECT_TRUE(std::holds_alternative<JsonTextFault>(peer(refused))) << refused.substr(0, 20);

  // Many keys keep their order, and a repeat after all of them is still seen.
  std::string many = "{";
  // Keys k0 to k49999, each followed by a comma, so appending k0 again with -1 closes a
  // well-formed object of 50001 members.
  for (int i = 0; i < 50000; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const auto strict = read_json_text(many + "\"k0\":-1}");
  ASSERT_TRUE(std::holds_alternative<JsonTextFault>(strict));
  // The strict reader finds the repeat 50000 keys after the first k0 and names it.
  EXPECT_EQ(std::get<JsonTextFault>(strict).detail, "k0");
  const auto lenient = peer(many + "\"k0\":-1}");
  ASSERT_TRUE(std::holds_alternative<Json>(lenient));
  const Json& object = std::get<Json>(lenient);
  ASSERT_EQ(object.size(), 50000u);
  // Keeping 50000 keys rather than 50001, with k0 first and holding -1, shows the repeat replaced
  // the value in place. k49999 being last shows insertion order: sorted, k9999 would come last.
  EXPECT_EQ(object.begin().key(), "k0");
  EXPECT_EQ(object.begin().value(), -1);
  EXPECT_EQ(std::prev(object.end()).key(), "k49999");
}

TEST(IpcBody, OnlyJsonCallsAreParsed) {
  // The raw body keeps bytes with a repeated key, showing it is not parsed; the same bytes sent as
  // JSON are refused.
  auto raw = decode_body({{"content-type", "application/octet-stream"}}, bytes("{\"a\":1,\"a\":2}"));
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(std::get<RawBody>(*raw), bytes("{\"a\":1,\"a\":2}"));
  auto json = decode_body({{"content-type", "application/json"}}, bytes("{\"a\":1}"));
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(std::get<Json>(*json), Json({{"a", 1}}));
  EXPECT_FALSE(decode_body({{"content-type", "application/json"}}, bytes("{\"a\":1,\"a\":2}")).ok());
}

TEST(LaunchLinks, SchemesMatchWithoutRegardToCase) {
  const std::vector<std::string> schemes = {"workers"};
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"workers://worker/1", "workers://worker/1"},
      {"WORKERS://Channel/X", "workers://Channel/X"},
      {"Workers:settings", "workers:settings"},
      {"workers-app://localhost/", std::nullopt},
      {"xworkers://a", std::nullopt},
      {"--workers://a", std::nullopt},
      {"/usr/bin/workers", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [arg, link] : cases) EXPECT_EQ(scheme_link(arg, schemes), link) << arg;
}

}  // namespace
}  // namespace workers::shell
