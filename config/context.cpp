/*
 * Builds the program's AppContext once: config, embedded assets, window icon, package identity and
 * the command authority. Then turns a shared AppContext into the ShellContext the window shell
 * runs on. Its serve and open callbacks keep that context alive, and its authority callback keeps
 * the authority alive. generated_context must run first, because shell_context only reads what it
 * produced. A strict version parser backs the package identity.
 */
#include "config/context.h"
#include "config/test_services.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "config/origins.h"
#include "config/serve.h"

namespace workers::config {

namespace {

constexpr std::string_view kAuthors = "Tavix Technologies";
constexpr std::string_view kDescription = "Tavix \u2014 your AI team, on your desktop";
constexpr std::string_view kPackageName = "desktop";

// Accepts digits only, with no sign and no leading zero. 0 and 12 pass, while 012, the empty text
// and +1 fail, and from_chars also fails on values beyond uint64_t.
bool parse_number(std::string_view text, uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

// Requires non-empty dot-separated runs of ASCII letters, digits and hyphens. rc.1 passes; rc..1,
// rc. and rc_1 fail.
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build)) return fail("invalid build metadata in version " + std::string(text));
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre)) return fail("invalid pre-release in version " + std::string(text));
    rest = rest.substr(0, dash);
  }
  const auto d1 = rest.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos || !parse_number(rest.substr(0, d1), v.major) ||
      !parse_number(rest.substr(d1 + 1, d2 - d1 - 1), v.minor) || !parse_number(rest.substr(d2 + 1), v.patch))
    return fail("invalid version " + std::string(text));
  return v;
}

std::string SemVer::core_text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// An icon that fails to load is logged and left unset, while a version that fails to parse throws.
// The manifests are resolved against the grants for the fixed windows and then moved into the
// authority. The authority also takes the app origin, by which it recognises local pages.
AppContext generated_context(const EmbeddedAssetTable& table, std::span<const IconImage> icon_group,
                             int standard_icon_size) {
  AppContext context;
  context.config = make_app_config();
  context.assets = std::make_unique<EmbeddedAssets>(table);

  if (auto icon = load_window_icon(icon_group, standard_icon_size)) {
    context.default_window_icon = std::move(*icon);
  } else {
    std::fprintf(stderr, "[workers] failed to load the default window icon from the application icon resource: %s\n",
                 icon.error().c_str());
  }

  context.package_identity.name = "Tavix";
  const std::string version_text = "5.9.156";
  auto version = SemVer::parse(version_text);
  if (!version) throw std::runtime_error(version.error());
  context.package_identity.version = std::move(*version);
  context.package_identity.authors = kAuthors;
  context.package_identity.description = kDescription;
  context.package_identity.package_name = kPackageName;

  auto manifests = permission_manifests();
  auto capabilities = resolve_capability_set(manifests, granted_permissions(), window_labels());
  context.authority =
      std::make_shared<CommandAuthority>(std::move(manifests), std::move(capabilities), std::string(kAppOrigin));
  return context;
}

// at() throws when the config lacks the deep-link, desktop, schemes or shell settings, so a config
// missing any of them stops here.
shell::ShellContext shell_context(std::shared_ptr<const AppContext> context) {
  shell::ShellContext out;
  const AppConfig& config = context->config;
  out.identifier = config.identifier;
  out.product_name = config.product_name;
  out.version = config.version;
  out.app_scheme = std::string(kAppScheme);
  out.ipc_scheme = std::string(kIpcScheme);
  out.dev_url = config.dev_url.text();
  const auto& deep_link = config.plugin_settings.at("deep-link");
  for (const auto& scheme : deep_link.at("desktop").at("schemes")) out.deep_link_schemes.push_back(scheme.get<std::string>());

  // If encoding fails, window_icon_png stays empty and the failure is only logged.
  if (context->default_window_icon) {
    if (auto png = encode_png(*context->default_window_icon)) {
      out.window_icon_png = std::move(*png);
    } else {
      std::fprintf(stderr, "[workers] default window icon: %s\n", png.error().c_str());
    }
  }

  // The callback captures the shared pointer, so the assets and config stay alive as long as any
  // copy of it does.
  out.serve = [context](const shell::AppRequest& request) {
    return serve_app(*context->assets, context->config, request);
  };
  out.authority = [authority = context->authority](const shell::AuthorityRequest& request) {
    return authority->check(request);
  };
  // Opening requires both that the shell settings turn it on and that shell_open_allowed accepts
  // the target. A missing open key counts as off.
  const bool open_enabled = config.plugin_settings.at("shell").value("open", false);
  out.open_allowed = [open_enabled](const std::string& target) { return open_enabled && shell_open_allowed(target); };
  // Filled only when test_services yields a value.
  if (auto services = test_services()) out.test_services = std::move(*services);
  return out;
}

}  // namespace workers::config
