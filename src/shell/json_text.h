// The one reader of JSON texts the program is handed: command bodies (and so the events
// pages emit, and texts inside them), the dock's settings files, spooled crash reports, the
// update feed and the auth service's answers. A text is exactly one JSON value with nothing
// before or after it but space, tab, carriage return and line feed. Refused besides what
// the grammar refuses: a NUL byte anywhere (the parser takes one for the end of the text
// and would accept "true\0garbage") and nesting past kMaxJsonDepth; and, read strictly, a
// byte-order mark (the parser would skip it) and a key named twice in one object (a reader
// taking the first or the last would each be guessing which one the writer meant). The
// time taken grows in step with the text's length, whatever its shape.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "shell/shell.h"

namespace workers::shell {

// Arrays and objects nest at most this deep. Copying and writing a JSON value recurse
// once per level (basic_json's copy constructor and its serializer), so an event payload
// nested 100,000 deep overflowed the main thread's stack where the shell's namespace
// reader (NamespaceArgs) copies a call's arguments, before the emit would have written
// it out for the pages.
inline constexpr int kMaxJsonDepth = 128;

// Why a text was refused; each caller words it for its own readers.
struct JsonTextFault {
  enum class Kind { NotJson, Nul, ByteOrderMark, RepeatedKey, TooDeep };
  Kind kind;
  // NotJson: where the parser stopped and why; RepeatedKey: the key.
  std::string detail;
  // NotJson: the byte the parser stopped at, for callers that must not quote the text.
  std::size_t byte = 0;
};

// Strict: texts this program or its interface writes, where a mark or a repeated key is a
// fault of the writer. Peer: answers of a party we do not write for (the update feed, the
// auth service), read as common parsers read them, so that no answer they take is refused
// here: a leading byte-order mark is skipped and a repeated key's last value counts, in the
// place of its first.
enum class JsonTextRules { Strict, Peer };

std::variant<Json, JsonTextFault> read_json_text(std::string_view text, JsonTextRules rules = JsonTextRules::Strict);

}  // namespace workers::shell
