/*
 * Fetches a page for a link preview and extracts its domain, title, description and image.
 * `link_preview` parses the URL and follows redirects, sending each hop through `fetch_once`. That
 * function resolves the host with `options.resolve` and refuses the hop if `options.allow` rejects
 * any address. It then sends a GET pinned to the vetted addresses, with every socket checked
 * against them. Only a 200 HTML answer is scanned with `parse_head`.
 */
#include "link_preview/link_preview.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "http/http.h"
#include "link_preview/head_scan.h"
#include "net/url.h"

namespace workers::link_preview {

namespace {

constexpr const char* kPrefix = "link_preview: ";

Error preview_error(std::string_view text) { return fail(kPrefix + std::string(text)); }

// Accepts only IPv4 and IPv6 addresses whose length covers the full structure; any other family or
// a short length gives none, and the socket check treats none as refused.
std::optional<IpAddress> from_sockaddr(const sockaddr* address, socklen_t length) {
  IpAddress ip;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return ip;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    return ip;
  }
  return std::nullopt;
}

// Only "http" and "https" are fetched, so there is always a default port.
uint16_t port_of(const net::Url& url) { return url.port().value_or(url.scheme() == "https" ? 443 : 80); }

// Strips brackets from both ends, so an IPv6 host such as "[::1]" is resolved and parsed as "::1".
std::string lookup_name(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return std::string(host);
}

// A header value a client may act on: printable ASCII and tab only.
bool is_plain_header_value(std::string_view value) {
  // Control characters and bytes above 0x7e fail, so such a value is used neither as a content
  // type nor as a redirect target.
  return std::all_of(value.begin(), value.end(),
                     [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

struct Page {
  bool is_redirect = false;
  std::optional<std::string> location;
  long status = 0;
  bool html = false;
  std::string body;
};

// One request of the chain: lookup, guard, pinned GET.
Result<Page> fetch_once(const net::Url& url, const PreviewOptions& options) {
  // Refused before any lookup, so other schemes never reach the resolver.
  if (url.scheme() != "http" && url.scheme() != "https") return preview_error("only http and https");
  if (!url.has_authority() || url.host().empty()) return preview_error("no host");
  const std::string name = lookup_name(url.host());
  const uint16_t port = port_of(url);

  auto resolved = options.resolve(name, port);
  if (!resolved) return preview_error(resolved.error());
  if (resolved->empty()) return preview_error("host did not resolve");
  for (const IpAddress& address : *resolved) {
    // One disallowed address refuses the whole hop, even when the others are public, so one name
    // cannot mix public and non-public answers.
    if (!options.allow(name, address)) return preview_error("refused non-public address " + ip_text(address));
  }
  // `allow_address` captures this copy by reference, so it must stay alive until `http::perform`
  // returns.
  const std::vector<IpAddress> vetted = *resolved;

  http::Request request;
  request.url = url.href();
  request.headers = {{"Accept", "text/html"}};
  request.timeouts = {options.timeout, options.timeout};
  request.user_agent = PREVIEW_USER_AGENT;
  // A proxy would look the name up itself, past the guard.
  request.no_proxy = true;
  // An IP literal is connected to as written; a name is pinned to what passed the guard.
  if (!parse_ip(name)) {
    http::PinnedHost pin{url.host(), port, {}};
    for (const IpAddress& address : vetted) pin.addresses.push_back(ip_text(address));
    request.pinned = {std::move(pin)};
  }
  // The pin covers the name lookup; this covers every socket, whatever libcurl decided.
  request.allow_address = [&vetted](const sockaddr* address, socklen_t length) {
    auto ip = from_sockaddr(address, length);
    return ip && std::find(vetted.begin(), vetted.end(), *ip) != vetted.end();
  };
  request.max_body_bytes = PREVIEW_BODY_LIMIT;
  // Only a page that will be scanned is read; every other answer is dropped unread.
  request.on_headers = [](const http::Response& head) {
    // Returning false here is how the body is skipped for redirects and errors, while their status
    // and headers still come back.
    return head.status == 200 && is_html_content_type(head.header("content-type"));
  };

  auto response = http::perform(request);
  if (!response) return preview_error(response.error());
  Page page;
  page.status = response->status;
  // Any 3xx status is a redirect, even without a location; `link_preview` reports that case.
  if (page.status >= 300 && page.status <= 399) {
    page.is_redirect = true;
    page.location = response->header("location");
    return page;
  }
  // The same test as in `on_headers`, repeated on the final response, so a body is kept only for a
  // page that will be scanned.
  page.html = page.status == 200 && is_html_content_type(response->header("content-type"));
  if (page.html) page.body = std::move(response->body);
  return page;
}

}  // namespace

nlohmann::ordered_json link_preview_json(const LinkPreview& preview) {
  auto optional = [](const std::optional<std::string>& value) -> nlohmann::ordered_json {
    if (value) return *value;
    return nullptr;
  };
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  // Every key is always present, with null for a missing field, and in this fixed order, because
  // `ordered_json` keeps insertion order.
  json["domain"] = preview.domain;
  json["title"] = optional(preview.title);
  json["description"] = optional(preview.description);
  json["image"] = optional(preview.image);
  return json;
}

// Compact output with no indent, and non-ASCII text kept as UTF-8 rather than escaped.
std::string serialize_link_preview(const LinkPreview& preview) {
  // Page texts are already valid UTF-8 (decoded leniently); replace rather than throw anyway.
  return link_preview_json(preview).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string preview_domain(std::string_view host) {
  while (host.substr(0, 4) == "www.") host.remove_prefix(4);
  return std::string(host);
}

bool is_html_content_type(const std::optional<std::string>& value) {
  // A loose test: any plain value containing "html" passes, such as "text/html; charset=utf-8" or
  // "application/xhtml+xml".
  return value && !value->empty() && is_plain_header_value(*value) && value->find("html") != std::string::npos;
}

std::string status_text(long status) {
  static const std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A linear search over the table; an unknown code still gives its number, so 299 becomes "299
  // <unknown status code>".
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return std::to_string(status) + " " + phrase;
  return std::to_string(status) + " <unknown status code>";
}

Result<std::vector<IpAddress>> system_resolve(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    // With `EAI_SYSTEM` the real cause is in `errno`, so its message is used instead of the
    // generic one.
    if (rc == EAI_SYSTEM) return fail(std::strerror(errno));
    return fail(::gai_strerror(rc));
  }
  // From here the list is freed whenever the function returns.
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(list, ::freeaddrinfo);
  std::vector<IpAddress> addresses;
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    // Entries of other families are skipped; a list with none left returns empty, which
    // `fetch_once` reports as "host did not resolve".
    if (auto ip = from_sockaddr(entry->ai_addr, entry->ai_addrlen)) addresses.push_back(*ip);
  }
  return addresses;
}

Result<LinkPreview> link_preview(std::string_view text, const PreviewOptions& options) {
  auto parsed = net::Url::parse(text);
  if (!parsed) return preview_error(net::Url::fault(text));
  // The domain comes from the first URL, not from where the redirects end.
  LinkPreview preview{preview_domain(parsed->host()), std::nullopt, std::nullopt, std::nullopt};

  net::Url current = *parsed;
  // `pass` runs from 0 to `PREVIEW_MAX_REDIRECTS` inclusive, so a limit of N allows N redirects
  // plus the final fetch; one more redirect falls out of the loop as "too many redirects".
  for (int pass = 0; pass <= PREVIEW_MAX_REDIRECTS; ++pass) {
    auto page = fetch_once(current, options);
    if (!page) return std::move(page).take_error();
    if (page->is_redirect) {
      std::optional<net::Url> next;
      // A relative location is resolved against the current URL, and the new URL goes through the
      // same scheme and address checks in `fetch_once` as the first.
      if (page->location && is_plain_header_value(*page->location)) next = current.join(*page->location);
      if (!next) return preview_error("redirect without a location");
      current = std::move(*next);
      continue;
    }
    if (page->status != 200) return preview_error("HTTP " + status_text(page->status));
    // A 200 answer that is not HTML still succeeds, with only the domain filled.
    if (!page->html) return preview;

    const PageHead head = parse_head(http::lossy_utf8(page->body));
    auto first = [&head](const char* key, const char* fallback) {
      auto value = meta_value(head, key);
      // og: keys win over twitter: ones; the title also falls back to the page's title element.
      return value ? value : meta_value(head, fallback);
    };
    preview.title = first("og:title", "twitter:title");
    if (!preview.title) preview.title = head.title;
    preview.description = first("og:description", "twitter:description");
    preview.image = first("og:image", "twitter:image");
    return preview;
  }
  return preview_error("too many redirects");
}

}  // namespace workers::link_preview
