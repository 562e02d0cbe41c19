#include "config/test_services.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

namespace workers::config {

// Not even compiled into a build without the tests: the program users install carries no
// reader of the variable, nor its name.
#ifdef WORKERS_TEST_SERVICES_HOOK
std::optional<nlohmann::ordered_json> read_test_services(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  const auto refuse = [](const char* why) -> std::optional<nlohmann::ordered_json> {
    std::fprintf(stderr, "[workers] %s ignored: %s\n", kTestServicesVariable, why);
    return std::nullopt;
  };
  auto value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!value.is_object()) return refuse("not a JSON object");
  static const std::regex loopback_origin(R"(http://(127\.0\.0\.1|localhost):[0-9]{1,5})");
  for (const auto& [key, address] : value.items()) {
    if (key != "authServiceUrl" && key != "apiBaseUrl" && key != "webAppUrl") return refuse("an unknown key");
    // Only this machine: the variable cannot send a session anywhere else.
    if (!address.is_string() || !std::regex_match(address.get<std::string>(), loopback_origin))
      return refuse("each address must be http://127.0.0.1:<port> or http://localhost:<port>");
  }
  return value;
}
#endif

std::optional<nlohmann::ordered_json> test_services() {
#ifdef WORKERS_TEST_SERVICES_HOOK
  return read_test_services(std::getenv(kTestServicesVariable));
#else
  return std::nullopt;
#endif
}

}  // namespace workers::config
