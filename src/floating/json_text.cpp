#include "floating/json_text.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace workers::floating {

using Json = nlohmann::ordered_json;

Result<Json> parse_json_text(std::string_view text) {
  // The parser would skip a byte-order mark silently; the files never carry one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail("a byte-order mark is not JSON");

  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  auto watch_keys = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate)
          duplicate = parsed.get<std::string>();
        break;
      default: break;
    }
    return true;
  };

  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), watch_keys, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const Json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest says where and what.
    std::string message = e.what();
    if (auto end = message.find("] "); message.rfind("[json.exception", 0) == 0 && end != std::string::npos)
      message.erase(0, end + 2);
    return fail(std::move(message));
  }
  if (duplicate) return fail("duplicate field `" + *duplicate + "`");
  return value;
}

}  // namespace workers::floating
