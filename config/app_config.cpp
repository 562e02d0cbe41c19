#include "config/app_config.h"

#include <array>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "config/build_settings.h"
#include "config/csp.h"

namespace workers::config {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return is_alpha(c) || is_digit(c) || c == '_'; }

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  Url url;
  url.text = std::string(text);
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return fail("invalid URL: " + url.text);
  for (char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return fail("invalid URL scheme: " + url.text);
  }
  url.scheme = std::string(text.substr(0, colon));
  for (char& c : url.scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = text.substr(colon + 3);
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  if (authority.find('@') != std::string_view::npos) return fail("invalid URL host: " + url.text);
  std::string_view host = authority;
  if (const auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    std::string_view port = authority.substr(port_colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value > 65535)
      return fail("invalid URL port: " + url.text);
    url.port = uint16_t(value);
  }
  if (host.empty()) return fail("invalid URL host: " + url.text);
  for (char c : host) {
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != '_') return fail("invalid URL host: " + url.text);
  }
  url.host = std::string(host);
  for (char& c : url.host) c = char(std::tolower(static_cast<unsigned char>(c)));
  url.path = authority_end == std::string_view::npos ? "/" : std::string(rest.substr(authority_end));
  if (url.path.empty() || url.path[0] != '/') url.path.insert(0, "/");
  return url;
}

std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  const bool default_port = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
  if (port && !default_port) out += ":" + std::to_string(*port);
  return out;
}

AppConfig make_app_config() {
  AppConfig config;
  config.product_name = "Tavix";
  config.executable_name = "Tavix";
  config.version = "5.9.156";
  config.identifier = "com.tavix.workers";

  const OutsideHosts hosts = configured_hosts();
  config.csp = policy_text(production_policy(hosts));
  config.dev_csp = policy_text(development_policy(hosts));
  config.csp_untouched_directives = {"style-src"};
  config.freeze_prototype = false;

  auto dev_url = Url::parse("http://localhost:5174/");
  if (!dev_url) throw std::runtime_error(dev_url.error());
  config.dev_url = std::move(*dev_url);
  config.frontend_dir = "../dist";

  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};

  using nlohmann::json;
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
