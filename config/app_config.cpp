/*
 * Assembles the compiled-in configuration: fixed identity strings, content security policy text
 * built from the configured outside hosts, the development policy, development URL and folder,
 * packaging icons and each facility's JSON settings. When test services are on, loopback HTTP and
 * WebSocket sources on any port are added to the production policy before it becomes text.
 * shell_open_allowed stands apart and keeps no state.
 */
#include "config/app_config.h"

#include <array>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "config/build_settings.h"
#include "config/csp.h"
#include "config/test_services.h"

namespace workers::config {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return is_alpha(c) || is_digit(c) || c == '_'; }

}  // namespace

AppConfig make_app_config() {
  AppConfig config;
  config.product_name = "Tavix";
  config.executable_name = "Tavix";
  config.version = "5.9.156";
  config.identifier = "com.tavix.workers";

  const OutsideHosts hosts = configured_hosts();
  CspPolicy policy = production_policy(hosts);
  // Only default-src is widened; a policy with no directive of that name is left as it is.
  if (test_services()) {
    // The tests' stand-in services listen on loopback ports of their own choosing.
    for (auto& directive : policy)
      if (directive.name == "default-src") directive.sources.insert(directive.sources.end(), {"http://127.0.0.1:*", "ws://127.0.0.1:*"});
  }
  config.csp = policy_text(policy);
  config.dev_csp = policy_text(development_policy(hosts));
  config.csp_untouched_directives = {"style-src"};
  config.freeze_prototype = false;

  auto dev_url = net::Url::parse("http://localhost:5174/");
  if (!dev_url) throw std::runtime_error("invalid development URL");
  config.dev_url = std::move(*dev_url);
  config.frontend_dir = "../dist";

  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};

  using nlohmann::json;
  // Each entry becomes one JSON object, e.g. "shell" holds {"open": true}.
  config.plugin_settings["deep-link"] = json{{"desktop", json{{"schemes", json::array({"workers"})}}}};
  config.plugin_settings["shell"] = json{{"open", true}};
  config.plugin_settings["updater"] = json{
      {"endpoints", json::array({build_settings::kUpdaterEndpointApp, build_settings::kUpdaterEndpointBucket})},
      {"pubkey", build_settings::kUpdaterPubkey},
  };
  return config;
}

bool shell_open_allowed(std::string_view target) {
  // ".+" after "\w+" needs one more character that is not a line feed; a longer run of
  // word characters only moves that character further, so the second one decides.
  static constexpr std::array<std::string_view, 4> kPrefixes = {"mailto:", "tel:", "http://", "https://"};
  for (std::string_view prefix : kPrefixes) {
    if (!target.starts_with(prefix)) continue;
    const std::size_t p = prefix.size();
    if (target.size() >= p + 2 && is_word(target[p]) && target[p + 1] != '\n') return true;
  }
  return false;
}

}  // namespace workers::config
