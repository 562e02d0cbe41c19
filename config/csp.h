// The two content-security policies of the pages, built from named sources, and
// the composition that extends the production policy for one served document.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_table.h"

namespace workers::config {

// Outside hosts, supplied by the build (cmake/settings.cmake). A wildcard kind is
// a domain whose every subdomain is allowed.
struct OutsideHosts {
  std::string makers_domain;
  std::string crash_ingest_domain;
  std::string auth_domain;
  std::string payment_domain;
  std::string media_domain;
  std::string blob_store_host;
  std::string font_stylesheet_host;
  std::string font_file_host;
};

// The hosts this program was built with.
OutsideHosts configured_hosts();

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
  bool operator==(const CspDirective&) const = default;
};
using CspPolicy = std::vector<CspDirective>;

// Both policies hold the same ten directives in the same order.
CspPolicy production_policy(const OutsideHosts& hosts);
CspPolicy development_policy(const OutsideHosts& hosts);

// "name src src; name src" with no ";" after the last directive.
std::string policy_text(const CspPolicy& policy);
// Splits at ";", trims, splits each directive at spaces (first word names it).
CspPolicy parse_policy(std::string_view text);

// Whether serving may add sources to the named directive.
bool directive_extendable(std::string_view name, std::span<const std::string> untouched);

// The policy sent with one HTML document: `csp` with the document's script hashes
// appended to script-src (after "'self'", added when missing); directives listed in
// `untouched` go out exactly as written.
std::string compose_document_policy(std::string_view csp, std::span<const std::string> untouched,
                                    std::span<const CspHashEntry> hashes);

}  // namespace workers::config
