#include "shell/json_text.h"

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace workers::shell {

namespace {

using Kind = JsonTextFault::Kind;

// Builds the value from the parser's events. The library's own builders insert each key
// of an ordered object with a search through the keys before it, so one object of 100,000
// keys took half a minute; here every key is looked up in a hash table of its object and
// the members are handed over once the object is complete.
class Builder {
 public:
  explicit Builder(JsonTextRules rules) : rules_(rules) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return put(Json::binary(value)); }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }

  bool key(Json::string_t& key) {
    Open& object = open_.back();
    auto [at, fresh] = object.index.try_emplace(key, object.members.size());
    if (fresh) {
      object.members.emplace_back(std::move(key), nullptr);
      object.target = object.members.size() - 1;
      return true;
    }
    if (rules_ == JsonTextRules::Strict && !repeated_) repeated_ = key;
    // Read on to the end either way, so a text that is also broken says so.
    object.target = at->second;
    return true;
  }

  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t byte, const std::string&, const Json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest says where and what.
    std::string message = e.what();
    if (auto end = message.find("] "); message.rfind("[json.exception", 0) == 0 && end != std::string::npos)
      message.erase(0, end + 2);
    fault_ = JsonTextFault{Kind::NotJson, std::move(message), byte};
    return false;
  }

  std::variant<Json, JsonTextFault> result() && {
    if (fault_) return std::move(*fault_);
    if (repeated_) return JsonTextFault{Kind::RepeatedKey, std::move(*repeated_)};
    return std::move(root_);
  }

 private:
  struct Open {
    bool object;
    Json array;  // an array's elements so far
    std::vector<std::pair<std::string, Json>> members;
    std::unordered_map<std::string, std::size_t> index;  // key -> its place in members
    std::size_t target = 0;                              // the member the next value is for
  };

  bool open(bool object) {
    // Stops the parser at the first level too deep, before it has stacked up millions of
    // open arrays.
    if (open_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      fault_ = JsonTextFault{Kind::TooDeep, ""};
      return false;
    }
    open_.push_back(Open{object, Json::array(), {}, {}, 0});
    return true;
  }

  bool close() {
    Open done = std::move(open_.back());
    open_.pop_back();
    if (!done.object) return put(std::move(done.array));
    Json object = Json::object();
    object.get_ref<Json::object_t&>() = Json::object_t(std::make_move_iterator(done.members.begin()),
                                                       std::make_move_iterator(done.members.end()));
    return put(std::move(object));
  }

  bool put(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (Open& in = open_.back(); in.object) {
      in.members[in.target].second = std::move(value);
    } else {
      in.array.get_ref<Json::array_t&>().push_back(std::move(value));
    }
    return true;
  }

  JsonTextRules rules_;
  std::vector<Open> open_;
  Json root_;
  std::optional<JsonTextFault> fault_;
  std::optional<std::string> repeated_;
};

}  // namespace

std::variant<Json, JsonTextFault> read_json_text(std::string_view text, JsonTextRules rules) {
  if (text.find('\0') != std::string_view::npos) return JsonTextFault{Kind::Nul, ""};
  // The parser itself skips a leading mark.
  if (rules == JsonTextRules::Strict && text.substr(0, 3) == "\xEF\xBB\xBF")
    return JsonTextFault{Kind::ByteOrderMark, ""};
  Builder builder(rules);
  Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, /*strict=*/true,
                  /*ignore_comments=*/false);
  return std::move(builder).result();
}

}  // namespace workers::shell
