// The body of a command request: how much of it is read, and how a JSON body is judged.
// Kept apart from the platform so each rule is tested without a web engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "shell/json_text.h"
#include "shell/shell.h"

namespace workers::shell {

// A JSON body holds named arguments: anything larger is not a genuine call.
inline constexpr std::size_t kMaxJsonBody = std::size_t{16} << 20;
// Raw bodies carry whole files (a download being saved); the cap keeps one call from
// exhausting memory.
inline constexpr std::size_t kMaxRawBody = std::size_t{512} << 20;

// The request's media type, lower case, without parameters ("application/json").
std::string media_type(const Headers& headers);
// A body is JSON exactly when its media type is "application/json".
bool is_json_body(const Headers& headers);
std::size_t body_limit(const Headers& headers);

// Fills `buffer` with at most `size` bytes: the count read, 0 at the end, or an error.
using ReadChunk = std::function<Result<std::size_t>(uint8_t* buffer, std::size_t size)>;
// Reads to the end, refusing a body of more than `limit` bytes as soon as it passes the limit.
Result<RawBody> read_body(const ReadChunk& read, std::size_t limit);

// Named arguments: an empty body is {}; anything else is read by read_json_text.
Result<Json> parse_json_body(std::span<const uint8_t> body);

// What the command receives: parsed JSON for a JSON call, the bytes otherwise.
Result<InvokeBody> decode_body(const Headers& headers, RawBody body);

}  // namespace workers::shell
