// Strict readers of a command's named JSON arguments. A value that does not have
// exactly the expected form is refused, never narrowed or coerced: 1.5, -1 and 5e9
// are not an unsigned 32-bit integer, "7" is not an integer, and a raw byte body
// holds no named argument at all.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace workers::commands {

// Thrown by a reader; the dispatcher turns it into the call's rejection.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the readers name a value they refuse: "null", "boolean `true`", "string \"7\"",
// "integer `-1`", "floating point `1.5`", "sequence", "map".
std::string describe_value(const shell::Json& value);

class Args {
 public:
  explicit Args(const shell::Invocation& invocation) : invocation_(invocation) {}

  std::string text(const char* key) const;
  std::optional<std::string> optional_text(const char* key) const;
  std::optional<int64_t> optional_i64(const char* key) const;
  bool boolean(const char* key) const;
  std::optional<bool> optional_boolean(const char* key) const;
  uint32_t u32(const char* key) const;
  uint64_t u64(const char* key) const;
  std::optional<uint64_t> optional_u64(const char* key) const;
  std::optional<std::vector<std::string>> optional_texts(const char* key) const;
  // The value as it came, for records with readers of their own: a required one is
  // refused when absent or null, an optional one gives null then.
  const shell::Json& value(const char* key) const;
  const shell::Json& optional_value(const char* key) const;

  // What the shell supplies with the call rather than the page's arguments.
  const std::string& window_label() const { return invocation_.window_label; }
  // The call's raw bytes; null when it carried named arguments instead.
  const shell::RawBody* raw_body() const { return std::get_if<shell::RawBody>(&invocation_.body); }
  const shell::Headers& headers() const { return invocation_.headers; }

 private:
  // The value under `key`, or null when absent; a raw body is refused here.
  const shell::Json& lookup(const char* key) const;
  [[noreturn]] void refuse(const char* key, const std::string& reason) const;
  [[noreturn]] void missing(const char* key) const;
  [[noreturn]] void wrong_type(const char* key, const shell::Json& value, const char* expected) const;

  const shell::Invocation& invocation_;
};

}  // namespace workers::commands
