/*
 * Reads named arguments from a command invocation's body for the command handlers. Every accessor
 * goes through lookup, which treats an absent key and an explicit JSON null alike: required
 * accessors then fail as missing, and optional ones return none. Each failure throws ArgumentError
 * through refuse, with a message naming the key and the command, so the first bad argument ends
 * the call.
 */
#include "commands/args.h"

#include <limits>

namespace workers::commands {

using shell::Json;

namespace {

const Json& null_value() {
  // A static null gives lookup a reference it can return for an absent key.
  static const Json null = nullptr;
  return null;
}


// The parser keeps non-negative integers unsigned and negative ones signed.
bool is_integer(const Json& v) { return v.is_number_integer(); }
// Only the signed kind can hold a negative value, so an unsigned value stops the check before
// get<int64_t> is reached.
bool is_negative(const Json& v) { return v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0; }

}  // namespace

// Describes a value's kind for error messages: strings keep their JSON quoting, numbers and
// booleans show their text, and containers show no contents.
std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

void Args::refuse(const char* key, const std::string& reason) const {
  throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + invocation_.command + "`: " + reason);
}

void Args::missing(const char* key) const {
  refuse(key, "command " + invocation_.command + " missing required key " + key);
}

void Args::wrong_type(const char* key, const Json& value, const char* expected) const {
  refuse(key, "invalid type: " + describe_value(value) + ", expected " + expected);
}

const Json& Args::lookup(const char* key) const {
  const Json* object = std::get_if<Json>(&invocation_.body);
  // A raw byte body fails for every key, while a JSON body that is not an object makes every key
  // read as absent.
  if (!object) refuse(key, "the call carried a raw byte body where a named argument was expected");
  if (!object->is_object()) return null_value();
  auto it = object->find(key);
  return it == object->end() ? null_value() : *it;
}

std::string Args::text(const char* key) const {
  const Json& v = lookup(key);
  if (v.is_null()) missing(key);
  if (!v.is_string()) wrong_type(key, v, "a string");
  return v.get<std::string>();
}

std::optional<std::string> Args::optional_text(const char* key) const {
  const Json& v = lookup(key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) wrong_type(key, v, "a string");
  return v.get<std::string>();
}

std::optional<int64_t> Args::optional_i64(const char* key) const {
  const Json& v = lookup(key);
  if (v.is_null()) return std::nullopt;
  // Signed integers go to the next branch and always fit. For unsigned ones, 9223372036854775807
  // passes and 9223372036854775808 is refused.
  if (v.is_number_unsigned()) {
    // Integers of 2^63 and above do not fit.
    if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      refuse(key, "invalid value: integer `" + v.dump() + "`, expected i64");
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  // wrong_type always throws through refuse, so control never reaches the end of the function.
  wrong_type(key, v, "i64");
}

bool Args::boolean(const char* key) const {
  const Json& v = lookup(key);
  if (v.is_null()) missing(key);
  if (!v.is_boolean()) wrong_type(key, v, "a boolean");
  return v.get<bool>();
}

std::optional<bool> Args::optional_boolean(const char* key) const {
  const Json& v = lookup(key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_boolean()) wrong_type(key, v, "a boolean");
  return v.get<bool>();
}

uint64_t Args::u64(const char* key) const {
  // Reuses optional_u64, so a present value gets the same integer and sign checks, and only an
  // absent one is refused as missing.
  auto value = optional_u64(key);
  if (!value) missing(key);
  return *value;
}

uint32_t Args::u32(const char* key) const {
  const Json& v = lookup(key);
  if (v.is_null()) missing(key);
  // Floating values such as 1.0 count as the wrong type even when they are whole.
  if (!is_integer(v)) wrong_type(key, v, "u32");
  if (is_negative(v)) refuse(key, "invalid value: " + describe_value(v) + ", expected u32");
  // 4294967295 is the largest value accepted; 4294967296 passes the sign check but is refused
  // here.
  if (v.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
    refuse(key, "invalid value: " + describe_value(v) + ", expected u32");
  return static_cast<uint32_t>(v.get<uint64_t>());
}

std::optional<uint64_t> Args::optional_u64(const char* key) const {
  const Json& v = lookup(key);
  if (v.is_null()) return std::nullopt;
  if (!is_integer(v)) wrong_type(key, v, "u64");
  if (is_negative(v)) refuse(key, "invalid value: " + describe_value(v) + ", expected u64");
  return v.get<uint64_t>();
}

std::optional<std::vector<std::string>> Args::optional_texts(const char* key) const {
  const Json& v = lookup(key);
  if (v.is_null()) return std::nullopt;
  // The first non-string item fails the whole list, and the message describes that item rather
  // than the sequence.
  if (!v.is_array()) wrong_type(key, v, "a sequence");
  std::vector<std::string> texts;
  for (const Json& item : v) {
    if (!item.is_string()) wrong_type(key, item, "a string");
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

const Json& Args::value(const char* key) const {
  const Json& v = lookup(key);
  if (v.is_null()) missing(key);
  return v;
}

// Returns the shared null for an absent key, so callers cannot tell absence from an explicit null.
const Json& Args::optional_value(const char* key) const { return lookup(key); }

}  // namespace workers::commands
