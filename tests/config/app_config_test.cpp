/*
 * Tests the application configuration: parsing of the test-services JSON, how a value in the
 * environment variable widens the content security policy, the compiled product and plugin
 * settings, and the pattern that decides which targets shell open may pass. Each test builds its
 * config with make_app_config and reads the fields directly.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <string>

#include "config/build_settings.h"
#include "config/test_services.h"

namespace workers::config {
namespace {

// Accepted only as a JSON object of http origins on loopback; a null pointer or empty text, an
// array, a non-loopback or lookalike host, a path, a non-string value, the publishableKey key and
// bad JSON are all refused.
TEST(AppConfig, StandInServicesAreLoopbackOriginsOnly) {
  EXPECT_FALSE(read_test_services(nullptr));
  EXPECT_FALSE(read_test_services(""));
  auto accepted = read_test_services(R"({"authServiceUrl":"http://127.0.0.1:4100","webAppUrl":"http://localhost:9"})");
  ASSERT_TRUE(accepted);
  EXPECT_EQ((*accepted)["authServiceUrl"], "http://127.0.0.1:4100");
  for (const char* refused : {
           R"(["http://127.0.0.1:1"])",
           R"({"authServiceUrl":"https://auth.elsewhere.example"})",
           R"({"authServiceUrl":"http://127.0.0.1:1/path"})",
           R"({"authServiceUrl":"http://127.0.0.1.example:1"})",
           R"({"apiBaseUrl":7})",
           R"({"publishableKey":"x"})",
           "{not json",
       })
    EXPECT_FALSE(read_test_services(refused)) << refused;
}

TEST(AppConfig, StandInServicesOpenThePolicyToLoopbackPorts) {
  // The first directive is the text before the first ';', and the rest begins at that ';'.
  const auto first_directive = [](const std::string& csp) { return csp.substr(0, csp.find(';')); };
  const auto the_rest = [](const std::string& csp) { return csp.substr(csp.find(';')); };
  const std::string built = make_app_config().csp;
  EXPECT_EQ(first_directive(built).find("127.0.0.1:*"), std::string::npos);
  // The third argument 1 overwrites any existing value; the variable is removed before the checks
  // so that later config builds see the built policy.
  ASSERT_EQ(setenv(kTestServicesVariable, R"({"apiBaseUrl":"http://127.0.0.1:4101"})", 1), 0);
  const std::string opened = make_app_config().csp;
  unsetenv(kTestServicesVariable);
  // Only the first directive gains the loopback wildcards for http and ws; every later directive
  // stays identical.
  EXPECT_TRUE(first_directive(opened).ends_with(" http://127.0.0.1:* ws://127.0.0.1:*")) << opened;
  EXPECT_EQ(the_rest(opened), the_rest(built));
}

// Pins values compiled into the build; no windows or tray icon are configured here.
TEST(AppConfig, CarriesTheCompiledSettings) {
  const AppConfig config = make_app_config();
  EXPECT_EQ(config.product_name, "Tavix");
  EXPECT_EQ(config.executable_name, "Tavix");
  EXPECT_EQ(config.version, "5.9.156");
  EXPECT_EQ(config.identifier, "com.tavix.workers");
  EXPECT_TRUE(config.windows.empty());
  EXPECT_FALSE(config.tray_icon);
  EXPECT_FALSE(config.freeze_prototype);
  EXPECT_EQ(config.dev_url.text(), "http://localhost:5174/");
  EXPECT_EQ(config.dev_url.origin().serialize(), "http://localhost:5174");
  EXPECT_EQ(config.frontend_dir, "../dist");
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png", "icons/icon.icns",
                                                           "icons/icon.ico"}));
}

// Exact dump strings pin each plugin's keys and values; the updater's are compared against the
// build_settings constants rather than literal text.
TEST(AppConfig, PluginSettingsHoldTheirKeysInOrder) {
  const AppConfig config = make_app_config();
  ASSERT_EQ(config.plugin_settings.size(), 3u);
  EXPECT_EQ(config.plugin_settings.at("deep-link").dump(), R"({"desktop":{"schemes":["workers"]}})");
  EXPECT_EQ(config.plugin_settings.at("shell").dump(), R"({"open":true})");
  const auto& updater = config.plugin_settings.at("updater");
  EXPECT_EQ(updater.dump(), nlohmann::json({{"endpoints",
                                             {build_settings::kUpdaterEndpointApp,
                                              build_settings::kUpdaterEndpointBucket}},
                                            {"pubkey", build_settings::kUpdaterPubkey}})
                                .dump());
  EXPECT_TRUE(updater.dump().starts_with(R"({"endpoints":["https://)"));
  EXPECT_TRUE(updater["endpoints"][0].get<std::string>().ends_with("/download/desktop/updater"));
  EXPECT_TRUE(updater["endpoints"][1].get<std::string>().ends_with("/releases/workers/updater.json"));
}

TEST(ShellOpen, FollowsThePattern) {
  struct Case {
    std::string target;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.test/page", true},
      {"http://example.test", true},
      {"https://ab", true},
      {"https://a/", true},
      {"https://a.", true},
      {"mailto:someone@example.test", true},
      {"mailto:ab", true},
      {"tel:0123456", true},
      {"https://_x", true},
      {"https://a", false},         // only one character after the scheme
      {"mailto:a", false},
      {"tel:1", false},
      {"https://", false},
      {"https:///etc/passwd", false},  // not a word character after the scheme
      {"https://-x", false},
      {"https://a\n", false},       // "." never matches a line feed
      {"https://ab\n", true},
      {"HTTPS://example.test", false},
      {"Mailto:someone", false},
      {"file:///etc/passwd", false},
      {"/home/user/file.txt", false},
      {"javascript:alert(1)", false},
      {"ftp://example.test", false},
      {" https://example.test", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_open_allowed(c.target), c.allowed) << c.target;
  // A very long page-supplied target is answered without recursion.
  EXPECT_TRUE(shell_open_allowed("https://a" + std::string(10'000'000, 'x')));
  // Ten million slashes are refused, like the short case with three slashes.
  EXPECT_FALSE(shell_open_allowed("https://" + std::string(10'000'000, '/')));
}

}  // namespace
}  // namespace workers::config
