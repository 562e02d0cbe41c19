/*
 * Builds the production and development content-security policies as ordered directive lists, and
 * converts policies to and from header text. The sources come from fixed keywords, the shell's own
 * schemes and origins, the loopback backend port and the build's outside hosts. ShellSources and
 * HostSources render each source string once per policy build, and both builders end with
 * append_common_directives for the last eight directives. compose_document_policy parses a policy
 * text, appends a document's script and style hashes to directives not listed as untouched, and
 * writes the result back with policy_text.
 */
#include "config/csp.h"

#include <algorithm>

#include "config/build_settings.h"
#include "config/origins.h"

namespace workers::config {

namespace {

// Keywords and fixed sources, written exactly as the policy syntax wants them.
const std::string kSelf = "'self'";
const std::string kUnsafeInline = "'unsafe-inline'";
const std::string kUnsafeEval = "'unsafe-eval'";
const std::string kNone = "'none'";
const std::string kData = "data:";
const std::string kBlob = "blob:";
const std::string kHttps = "https:";
const std::string kAssetScheme = "asset:";
// Fixed to one port on the loopback address, unlike the wildcard-port sources below, which match
// any port on localhost or 127.0.0.1.
const std::string kExecutorHttp = "http://127.0.0.1:" + std::to_string(kExecutorPort);
const std::string kExecutorWs = "ws://127.0.0.1:" + std::to_string(kExecutorPort);
const std::string kAnyLocalhostHttp = "http://localhost:*";
const std::string kAnyLoopbackHttp = "http://127.0.0.1:*";
// Development only: the web interface's dev server, a development backend and a
// local instance of the authentication and database service.
const std::string kDevServerHttp = "http://localhost:5174";
const std::string kDevServerWs = "ws://localhost:5174";
const std::string kDevBackendHttp = "http://localhost:8000";
const std::string kDevBackendWs = "ws://localhost:8000";
const std::string kDevAuthHttp = "http://127.0.0.1:54321";
const std::string kDevAuthWs = "ws://127.0.0.1:54321";

std::string scheme_source(std::string_view scheme) { return std::string(scheme) + ":"; }
std::string every_subdomain(std::string_view scheme, std::string_view domain) {
  return std::string(scheme) + "://*." + std::string(domain);
}
std::string one_host(std::string_view scheme, std::string_view host) {
  return std::string(scheme) + "://" + std::string(host);
}

// The window shell's own sources.
struct ShellSources {
  std::string ipc_scheme = scheme_source(kIpcScheme);
  std::string app_scheme = scheme_source(kAppScheme);
  std::string ipc_origin = std::string(kIpcOrigin);
  std::string app_origin = std::string(kAppOrigin);
};

// Sources of the outside kinds, by kind and scheme.
struct HostSources {
  explicit HostSources(const OutsideHosts& h)
      : crash_ingest(every_subdomain("https", h.crash_ingest_domain)),
        makers_https(every_subdomain("https", h.makers_domain)),
        makers_wss(every_subdomain("wss", h.makers_domain)),
        auth_https(every_subdomain("https", h.auth_domain)),
        auth_wss(every_subdomain("wss", h.auth_domain)),
        payment(every_subdomain("https", h.payment_domain)),
        media_wss(every_subdomain("wss", h.media_domain)),
        media_https(every_subdomain("https", h.media_domain)),
        blob_store(one_host("https", h.blob_store_host)),
        font_stylesheets(one_host("https", h.font_stylesheet_host)),
        font_files(one_host("https", h.font_file_host)) {}
  std::string crash_ingest, makers_https, makers_wss, auth_https, auth_wss, payment, media_wss, media_https,
      blob_store, font_stylesheets, font_files;
};

// The eight directives after default-src and script-src, alike in both policies.
void append_common_directives(CspPolicy& p, const ShellSources& shell, const HostSources& hosts) {
  p.push_back({"style-src", {kSelf, kUnsafeInline, hosts.font_stylesheets}});
  p.push_back({"font-src", {kSelf, kData, hosts.font_files}});
  p.push_back({"img-src", {kSelf, kData, kBlob, kHttps, kAssetScheme, shell.app_scheme, kExecutorHttp}});
  p.push_back({"media-src", {kSelf, kData, kBlob, kHttps, kExecutorHttp}});
  p.push_back({"frame-src", {kSelf, kAnyLocalhostHttp, kAnyLoopbackHttp, kHttps}});
  p.push_back({"object-src", {kNone}});
  p.push_back({"base-uri", {kSelf}});
  p.push_back({"form-action", {kSelf}});
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Aggregate initialisation is positional, so these values must follow the field order of
// OutsideHosts; swapping two of them silently swaps the hosts in every policy.
OutsideHosts configured_hosts() {
  return OutsideHosts{
      build_settings::kMakersDomain,    build_settings::kCrashIngestDomain,      build_settings::kAuthDomain,
      build_settings::kPaymentDomain,   build_settings::kMediaDomain,            build_settings::kBlobStoreHost,
      build_settings::kWebFontStylesheetHost, build_settings::kWebFontFileHost,
  };
}

// Neither policy has a connect-src, so default-src also governs requests and sockets. Here
// script-src has neither 'unsafe-inline' nor 'unsafe-eval'.
CspPolicy production_policy(const OutsideHosts& outside) {
  const ShellSources shell;
  const HostSources hosts(outside);
  CspPolicy p;
  p.push_back({"default-src",
               {kSelf, kUnsafeInline, kData, kBlob, shell.ipc_scheme, shell.app_scheme, kAssetScheme,
                shell.ipc_origin, shell.app_origin, kExecutorHttp, kExecutorWs, hosts.crash_ingest,
                hosts.makers_https, hosts.makers_wss, hosts.auth_https, hosts.auth_wss, hosts.payment,
                hosts.media_wss, hosts.media_https, hosts.blob_store, hosts.font_stylesheets, hosts.font_files}});
  p.push_back({"script-src", {kSelf, shell.app_origin, shell.app_scheme, shell.ipc_scheme, hosts.payment}});
  append_common_directives(p, shell, hosts);
  return p;
}

// Differs from production only in its first two directives: default-src adds the dev server, dev
// backend and local auth service (http and ws each) and drops the crash-ingest and blob-store
// hosts; script-src adds inline code, eval and the dev server.
CspPolicy development_policy(const OutsideHosts& outside) {
  const ShellSources shell;
  const HostSources hosts(outside);
  CspPolicy p;
  p.push_back({"default-src",
               {kSelf, kUnsafeInline, kData, kBlob, shell.ipc_scheme, shell.app_scheme, kAssetScheme,
                shell.ipc_origin, shell.app_origin, kDevServerHttp, kDevServerWs, kDevBackendHttp, kDevBackendWs,
                kExecutorHttp, kExecutorWs, kDevAuthHttp, kDevAuthWs, hosts.makers_https, hosts.makers_wss,
                hosts.auth_https, hosts.auth_wss, hosts.payment, hosts.media_wss, hosts.media_https,
                hosts.font_stylesheets, hosts.font_files}});
  p.push_back({"script-src",
               {kSelf, kUnsafeInline, kUnsafeEval, kDevServerHttp, shell.app_origin, shell.app_scheme,
                shell.ipc_scheme, hosts.payment}});
  append_common_directives(p, shell, hosts);
  return p;
}

// An empty policy gives an empty string, and a directive without sources is written as its bare
// name: {{"a",{"x","y"}},{"b",{}}} gives "a x y; b".
std::string policy_text(const CspPolicy& policy) {
  std::string out;
  for (const auto& directive : policy) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

// Empty parts from ";;" or a trailing ";" are skipped, and runs of spaces yield empty words that
// are dropped, so "a  x ;; b" parses to a:[x], b:[]. Duplicate directive names stay separate
// entries, in order.
CspPolicy parse_policy(std::string_view text) {
  CspPolicy policy;
  while (!text.empty()) {
    const auto semicolon = text.find(';');
    std::string_view part = trim(text.substr(0, semicolon));
    text = semicolon == std::string_view::npos ? std::string_view{} : text.substr(semicolon + 1);
    if (part.empty()) continue;
    CspDirective directive;
    bool first = true;
    while (!part.empty()) {
      const auto space = part.find(' ');
      std::string_view word = part.substr(0, space);
      part = space == std::string_view::npos ? std::string_view{} : part.substr(space + 1);
      if (word.empty()) continue;
      if (first) directive.name = std::string(word);
      else directive.sources.emplace_back(word);
      first = false;
    }
    policy.push_back(std::move(directive));
  }
  return policy;
}

// Exact, case-sensitive match: "Script-Src" in `untouched` does not cover "script-src".
bool directive_extendable(std::string_view name, std::span<const std::string> untouched) {
  return std::find(untouched.begin(), untouched.end(), name) == untouched.end();
}

std::string compose_document_policy(std::string_view csp, std::span<const std::string> untouched,
                                    std::span<const CspHashEntry> hashes) {
  CspPolicy policy = parse_policy(csp);
  std::vector<std::string_view> scripts;
  std::vector<std::string_view> styles;
  for (const auto& h : hashes) (h.kind == CspHashKind::Script ? scripts : styles).push_back(h.source);

  // Only the first directive of a name is extended, and a missing one is appended at the end.
  // Example: "default-src 'self'; script-src https:" with one script hash H gives "default-src
  // 'self'; script-src https: 'self' H"; without style hashes, style-src is left as written.
  const auto extend = [&](std::string_view name, const std::vector<std::string_view>& sources) {
    if (sources.empty() || !directive_extendable(name, untouched)) return;
    auto it = std::find_if(policy.begin(), policy.end(), [&](const CspDirective& d) { return d.name == name; });
    if (it == policy.end()) it = policy.insert(policy.end(), CspDirective{std::string(name), {}});
    if (std::find(it->sources.begin(), it->sources.end(), kSelf) == it->sources.end()) it->sources.push_back(kSelf);
    it->sources.insert(it->sources.end(), sources.begin(), sources.end());
  };
  extend("script-src", scripts);
  extend("style-src", styles);
  return policy_text(policy);
}

}  // namespace workers::config
