/*
 * Reads a request body in bounded chunks and, when its media type is JSON, parses it, turning each
 * parse fault into a message. body_limit picks the cap from the headers, read_body enforces it,
 * and decode_body hands back either the raw bytes or the parsed value.
 */
#include "shell/ipc_body.h"

#include <string>
#include <string_view>

namespace workers::shell {

namespace {

constexpr std::string_view kNotJson = "the request body is not valid JSON";

// Whole mebibytes, rounded down: a limit of 1,572,864 bytes reads as "1 MiB".
std::string mebibytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string media_type(const Headers& headers) {
  auto it = headers.find("content-type");
  if (it == headers.end()) return "";
  // Parameters after ';' are dropped, blanks trimmed and letters lowered: "Application/JSON;
  // charset=utf-8" gives "application/json".
  std::string type = it->second.substr(0, it->second.find(';'));
  type.erase(0, type.find_first_not_of(" \t"));
  // On an all-blank value the first erase already emptied it, and npos + 1 wraps to 0, so this
  // erase does nothing.
  type.erase(type.find_last_not_of(" \t") + 1);
  for (char& c : type) c = lower(c);
  return type;
}

bool is_json_body(const Headers& headers) { return media_type(headers) == "application/json"; }

std::size_t body_limit(const Headers& headers) { return is_json_body(headers) ? kMaxJsonBody : kMaxRawBody; }

Result<RawBody> read_body(const ReadChunk& read, std::size_t limit) {
  constexpr std::size_t kChunk = 256 * 1024;
  RawBody body;
  for (;;) {
    // Room for one byte past the limit, so a body of exactly `limit` bytes is accepted
    // and a longer one is seen without reading it all.
    const std::size_t room = std::min(kChunk, limit + 1 - body.size());
    const std::size_t at = body.size();
    body.resize(at + room);
    auto got = read(body.data() + at, room);
    if (!got.ok()) return fail("cannot read the request body: " + got.error());
    // A reader reporting more than the room it was given is clamped to that room.
    body.resize(at + std::min(*got, room));
    if (*got == 0) return body;
    // With a limit of 1000, the first read has room for 1001 bytes; if all 1001 arrive the body
    // fails here without another read.
    if (body.size() > limit) return fail("the request body is larger than " + mebibytes(limit));
  }
}

Result<Json> parse_json_body(std::span<const uint8_t> body) {
  // An empty body is taken as an empty object, not as an error.
  if (body.empty()) return Json::object();
  auto read = read_json_text(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (auto* value = std::get_if<Json>(&read)) return std::move(*value);
  const auto& fault = std::get<JsonTextFault>(read);
  using Kind = JsonTextFault::Kind;
  std::string why;
  switch (fault.kind) {
    // This kind gets the bare message; every other kind appends its reason.
    case Kind::NotJson: return fail(std::string(kNotJson));
    case Kind::Nul: why = "it holds a NUL byte"; break;
    // A page's JSON.stringify never writes one.
    case Kind::ByteOrderMark: why = "it begins with a byte-order mark"; break;
    case Kind::RepeatedKey: why = "the key \"" + fault.detail + "\" appears twice in one object"; break;
    case Kind::TooDeep: why = "it nests deeper than " + std::to_string(kMaxJsonDepth) + " levels"; break;
  }
  return fail(std::string(kNotJson) + ": " + why);
}

Result<InvokeBody> decode_body(const Headers& headers, RawBody body) {
  if (!is_json_body(headers)) return InvokeBody(std::move(body));
  auto parsed = parse_json_body(body);
  if (!parsed.ok()) return std::move(parsed).take_error();
  return InvokeBody(std::move(*parsed));
}

}  // namespace workers::shell
