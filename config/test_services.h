// Builds made with the tests only: the end-to-end tests stand loopback services of their own in
// for the hosted ones (the auth service, the API, the web app). A build without the tests
// never reads the variable, so the program users install always talks to its built-in hosts.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace workers::config {

inline constexpr const char* kTestServicesVariable = "WORKERS_TEST_SERVICES";

// {"authServiceUrl", "apiBaseUrl", "webAppUrl"} (any of them), each a loopback http origin,
// from the variable; none when it is unset, malformed (said on standard error) or the build
// has no tests.
std::optional<nlohmann::ordered_json> test_services();

// The same reading of `text`, for the tests of the reading itself (builds with the tests only).
std::optional<nlohmann::ordered_json> read_test_services(const char* text);

}  // namespace workers::config
