// The one strict reader of JSON texts the program is handed: command bodies (and so the
// events pages emit) and the dock's settings files. A text is exactly one JSON value with
// nothing before or after it but space, tab, carriage return and line feed. Refused
// besides what the grammar refuses: a NUL byte anywhere (the parser takes one for the end
// of the text and would accept "true\0garbage"), a byte-order mark (the parser would skip
// it), a key named twice in one object (a reader taking the first or the last would each
// be guessing which one the writer meant), and nesting past kMaxJsonDepth. The time taken
// grows in step with the text's length, whatever its shape.
#pragma once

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
};

std::variant<Json, JsonTextFault> read_json_text(std::string_view text);

}  // namespace workers::shell
