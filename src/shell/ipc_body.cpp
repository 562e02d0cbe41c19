#include "shell/ipc_body.h"

#include <set>
#include <vector>

namespace workers::shell {

namespace {

constexpr std::string_view kNotJson = "the request body is not valid JSON";

std::string mebibytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string media_type(const Headers& headers) {
  auto it = headers.find("content-type");
  if (it == headers.end()) return "";
  std::string type = it->second.substr(0, it->second.find(';'));
  type.erase(0, type.find_first_not_of(" \t"));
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
    body.resize(at + std::min(*got, room));
    if (*got == 0) return body;
    if (body.size() > limit) return fail("the request body is larger than " + mebibytes(limit));
  }
}

Result<Json> parse_json_body(std::span<const uint8_t> body) {
  if (body.empty()) return Json::object();
  // The parser would skip a byte-order mark silently; a page's JSON.stringify never writes one.
  if (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF)
    return fail(std::string(kNotJson) + ": it begins with a byte-order mark");

  // The keys seen so far in each object being read, innermost last.
  std::vector<std::set<std::string>> open;
  std::optional<std::string> duplicate;
  // Thrown out of the parser to stop it at the first level too deep, before it has
  // stacked up millions of open arrays.
  struct TooDeep {};
  Json::parser_callback_t check = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::array_start:
        if (depth >= kMaxJsonDepth) throw TooDeep{};
        break;
      case Json::parse_event_t::object_start:
        if (depth >= kMaxJsonDepth) throw TooDeep{};
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && !duplicate)
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(body.begin(), body.end(), check, false);
  } catch (const TooDeep&) {
    return fail(std::string(kNotJson) + ": it nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  if (value.is_discarded()) return fail(std::string(kNotJson));
  if (duplicate) return fail(std::string(kNotJson) + ": the key \"" + *duplicate + "\" appears twice in one object");
  return value;
}

Result<InvokeBody> decode_body(const Headers& headers, RawBody body) {
  if (!is_json_body(headers)) return InvokeBody(std::move(body));
  auto parsed = parse_json_body(body);
  if (!parsed.ok()) return std::move(parsed).take_error();
  return InvokeBody(std::move(*parsed));
}

}  // namespace workers::shell
