/*
 * Turns the shell's strict reader's answer into a Result: the value on success, else one message
 * per fault kind, where only syntax faults and repeated keys carry the reader's detail text.
 */
#include "floating/json_text.h"

#include <string>

#include "shell/json_text.h"

namespace workers::floating {

Result<nlohmann::ordered_json> parse_json_text(std::string_view text) {
  auto read = shell::read_json_text(text);
  if (auto* value = std::get_if<shell::Json>(&read)) return std::move(*value);
  const auto& fault = std::get<shell::JsonTextFault>(read);
  using Kind = shell::JsonTextFault::Kind;
  switch (fault.kind) {
    case Kind::NotJson: return fail(fault.detail);
    case Kind::Nul: return fail("a NUL byte is not JSON");
    case Kind::ByteOrderMark: return fail("a byte-order mark is not JSON");
    case Kind::RepeatedKey: return fail("duplicate field `" + fault.detail + "`");
    case Kind::TooDeep: return fail("nested deeper than " + std::to_string(shell::kMaxJsonDepth) + " levels");
  }
  // Reached only when the fault kind holds a value outside the listed cases.
  return fail("not JSON");
}

}  // namespace workers::floating
