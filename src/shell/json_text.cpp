#include "shell/json_text.h"

#include <optional>
#include <set>
#include <vector>

namespace workers::shell {

std::variant<Json, JsonTextFault> read_json_text(std::string_view text) {
  using Kind = JsonTextFault::Kind;
  if (text.find('\0') != std::string_view::npos) return JsonTextFault{Kind::Nul, ""};
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return JsonTextFault{Kind::ByteOrderMark, ""};

  // The keys seen so far in each object being read, innermost last.
  std::vector<std::set<std::string>> open;
  std::optional<std::string> repeated;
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
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && !repeated)
          repeated = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  };

  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const TooDeep&) {
    return JsonTextFault{Kind::TooDeep, ""};
  } catch (const Json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest says where and what.
    std::string message = e.what();
    if (auto end = message.find("] "); message.rfind("[json.exception", 0) == 0 && end != std::string::npos)
      message.erase(0, end + 2);
    return JsonTextFault{Kind::NotJson, std::move(message)};
  }
  if (repeated) return JsonTextFault{Kind::RepeatedKey, *repeated};
  return value;
}

}  // namespace workers::shell
