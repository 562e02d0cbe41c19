// URLs as pages, the system and the configuration hand them over: parsed once (on libcurl's
// URL API), read by their parts, compared by origin as browsers compare them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace workers::net {

// Where a page comes from. A tuple origin (scheme, host, port with the scheme's default filled
// in) equals another with the same three parts; an opaque origin equals nothing, itself included.
class Origin {
 public:
  Origin() = default;  // opaque
  Origin(std::string scheme, std::string host, std::optional<uint16_t> port);

  bool opaque() const { return scheme_.empty(); }
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  std::optional<uint16_t> port() const { return port_; }
  // "scheme://host[:port]" with a default port left out; "null" when opaque.
  std::string serialize() const;

  friend bool operator==(const Origin& a, const Origin& b) {
    return !a.opaque() && !b.opaque() && a.scheme_ == b.scheme_ && a.host_ == b.host_ && a.port_ == b.port_;
  }

 private:
  std::string scheme_;
  std::string host_;
  std::optional<uint16_t> port_;  // effective: the scheme's default when the URL names none
};

class Url {
 public:
  // Nothing when the text is no absolute URL. "scheme://..." goes through libcurl; a URL
  // without an authority ("mailto:a@b.c", "tel:1", "about:blank") keeps its text as its path.
  static std::optional<Url> parse(std::string_view text);
  // Why `parse` refuses `text`, in the words browsers use: "relative URL without a base",
  // "invalid international domain name" or "invalid URL"; empty when it does not.
  static std::string fault(std::string_view text);

  const std::string& scheme() const { return scheme_; }  // lower case
  // Empty when the URL has none. A web URL's host is the one a resolver and a Host header
  // take: lower case, each internationalised label in its ASCII form ("xn--..."), an IPv6
  // literal in brackets.
  const std::string& host() const { return host_; }
  bool has_authority() const { return has_authority_; }
  std::optional<uint16_t> port() const { return port_; }  // as written; nothing when absent
  // The written port, else the scheme's default (nothing for a scheme without one).
  std::optional<uint16_t> effective_port() const;
  const std::string& path() const { return path_; }  // percent-encoded; "/" for a bare "scheme://host"
  const std::optional<std::string>& query() const { return query_; }  // without "?"; "" for a bare "?"
  const std::optional<std::string>& fragment() const { return fragment_; }
  // The text the URL was read from, unchanged: links are handed on as written.
  const std::string& text() const { return text_; }
  // The URL written back in normal form (scheme in lower case, a web URL's host as `host()`
  // has it, dot segments resolved).
  const std::string& href() const { return href_; }

  // Tuple origins for the special web schemes and for `own_schemes` (the program's own
  // hierarchical schemes); every other URL, file: included, has an opaque origin. A blob:
  // URL has the origin of the web URL inside it. The host of an own scheme's origin is
  // the one written in the URL, as the web engine keeps it for a scheme it does not know:
  // neither lowered nor percent-decoded, a final dot kept ("<scheme>://LOCALHOST" and
  // "<scheme>://local%68ost" are origins of their own there, so they are here).
  Origin origin(const std::vector<std::string_view>& own_schemes = {}) const;

  // `reference` resolved against this URL as a base, the way a browser resolves a link or a
  // redirect's Location: an absolute URL stands alone, "" is this URL without its fragment,
  // "//host/x", "/x", "../x", "?q" and "#f" replace what they name. Tabs and the spaces at
  // either end are dropped first. Nothing when the result is no URL.
  std::optional<Url> join(std::string_view reference) const;

 private:
  static std::optional<Url> read(std::string_view text, std::string& fault);

  std::string scheme_;
  std::string host_;
  std::string written_host_;  // the host exactly as the text has it
  bool has_authority_ = false;
  std::optional<uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string text_;
  std::string href_;
};

// The default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<uint16_t> default_port(std::string_view scheme);
// The schemes the web defines fetching for: a navigation to any other (mailto:, tel:, ...)
// never gets a response.
bool is_fetch_scheme(std::string_view scheme);

// Whether `url` is one of the app's own pages: its origin is `app_origin` (scheme, host and
// port), or `dev_origin` when one is given. A URL that does not parse is not.
bool is_app_page(std::string_view url, std::string_view app_origin, std::string_view dev_origin = {});

}  // namespace workers::net
