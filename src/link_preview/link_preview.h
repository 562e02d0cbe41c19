// Previews of public web pages: the page's domain, title, description and image address,
// fetched by the program itself with every step guarded so that a link can only ever make
// it reach public internet addresses. Redirects are followed here, each target checked
// again; each request is pinned to the addresses that passed the guard, and any other
// address is refused when a socket is opened.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "link_preview/address_guard.h"
#include "runtime/result.h"

namespace workers::link_preview {

inline constexpr int PREVIEW_MAX_REDIRECTS = 5;
inline constexpr std::chrono::seconds PREVIEW_TIMEOUT{5};
inline constexpr std::size_t PREVIEW_BODY_LIMIT = 524288;
inline constexpr const char* PREVIEW_USER_AGENT = "Mozilla/5.0 (compatible; Twitterbot/1.0)";

struct LinkPreview {
  std::string domain;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> image;  // as the page wrote it; never fetched here
  bool operator==(const LinkPreview&) const = default;
};

// {"domain","title","description","image"} in that order, absent values null.
nlohmann::ordered_json link_preview_json(const LinkPreview& preview);
std::string serialize_link_preview(const LinkPreview& preview);

// A name lookup: the addresses `host` (no brackets) and `port` give, in the system's order;
// an IP literal gives itself. The error text is the resolver's own.
using Resolver = std::function<Result<std::vector<IpAddress>>(const std::string& host, uint16_t port)>;
// Whether an address that `host` resolved to may be contacted.
using AddressPolicy = std::function<bool(const std::string& host, const IpAddress& address)>;

// The system's resolver (getaddrinfo). It blocks: call it where blocking is allowed.
Result<std::vector<IpAddress>> system_resolve(const std::string& host, uint16_t port);

struct PreviewOptions {
  Resolver resolve = system_resolve;
  AddressPolicy allow = [](const std::string&, const IpAddress& address) { return is_public_address(address); };
  std::chrono::milliseconds timeout = PREVIEW_TIMEOUT;  // connect, and each whole request
};

// The preview of `url`, or an error text beginning "link_preview: ". Blocks for the lookups
// and requests: run it on a worker.
Result<LinkPreview> link_preview(std::string_view url, const PreviewOptions& options = {});

// The host with every leading "www." removed.
std::string preview_domain(std::string_view host);

// "404 Not Found"; "<unknown status code>" after the number for a code without a phrase.
std::string status_text(long status);

// Whether a Content-Type value names a page worth reading (it says "html", case-sensitively).
bool is_html_content_type(const std::optional<std::string>& value);

}  // namespace workers::link_preview
