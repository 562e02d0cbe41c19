#include "net/url.h"

#include <curl/curl.h>
#include <idn2.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace workers::net {

namespace {

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), lower);
  return text;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The scheme at the start of `text` (letter, then letters, digits, "+", "-", "."), up to its ":".
std::optional<std::string_view> leading_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (char c : text.substr(0, colon))
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  return text.substr(0, colon);
}

// The host as `rest` ("//" and what follows the scheme) writes it: the authority up to the
// path, query or fragment, without user information and port.
std::string written_host(std::string_view rest) {
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') return std::string(authority.substr(0, authority.find(']') + 1));
  return std::string(authority.substr(0, authority.find(':')));
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A web URL's host in the form names are looked up and compared in: ASCII letters lowered,
// and each label with other characters converted by UTS 46, non-transitional as browsers
// convert ("faß" keeps its ß: xn--fa-hia). Labels already in ASCII are kept as written,
// so a name that resolves today ("r3---sn-x", an "xn--" label) is not judged anew.
// Nothing when a label cannot be converted.
std::optional<std::string> ascii_host(std::string_view host) {
  if (is_ascii(host)) return lowered(std::string(host));
  std::string out;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    const std::string label(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (is_ascii(label)) {
      out += lowered(label);
    } else {
      char* converted = nullptr;
      if (idn2_to_ascii_8z(label.c_str(), &converted, IDN2_NONTRANSITIONAL) != IDN2_OK) return std::nullopt;
      out += converted;
      idn2_free(converted);
    }
    if (dot == std::string_view::npos) return out;
    out += '.';
    start = dot + 1;
  }
}

}  // namespace

Origin::Origin(std::string scheme, std::string host, std::optional<uint16_t> port)
    : scheme_(std::move(scheme)), host_(std::move(host)), port_(port) {}

std::string Origin::serialize() const {
  if (opaque()) return "null";
  std::string out = scheme_ + "://" + host_;
  if (port_ && port_ != default_port(scheme_)) out += ":" + std::to_string(*port_);
  return out;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_fetch_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "about" || scheme == "blob" || scheme == "data" ||
         scheme == "file";
}

std::optional<Url> Url::parse(std::string_view text) {
  std::string fault;
  return read(text, fault);
}

std::string Url::fault(std::string_view text) {
  std::string fault;
  (void)read(text, fault);
  return fault;
}

std::optional<Url> Url::read(std::string_view text, std::string& fault) {
  fault = "invalid URL";
  // Pages and the system hand over URLs already trimmed; one with controls or spaces at its
  // ends is not one we read.
  if (text.empty() || static_cast<unsigned char>(text.front()) <= ' ' ||
      static_cast<unsigned char>(text.back()) <= ' ')
    return std::nullopt;
  for (char c : text)
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) return std::nullopt;
  auto scheme = leading_scheme(text);
  if (!scheme) {
    fault = "relative URL without a base";
    return std::nullopt;
  }

  Url url;
  url.text_ = std::string(text);
  url.scheme_ = lowered(std::string(*scheme));
  std::string_view rest = text.substr(scheme->size() + 1);

  if (rest.substr(0, 2) != "//") {
    // No authority: the rest is an opaque path (a special scheme always has one, so its URL
    // without "//" is not read at all rather than guessed at).
    if (is_special(url.scheme_)) return std::nullopt;
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
      url.fragment_ = std::string(rest.substr(hash + 1));
      rest = rest.substr(0, hash);
    }
    if (auto mark = rest.find('?'); mark != std::string_view::npos) {
      url.query_ = std::string(rest.substr(mark + 1));
      rest = rest.substr(0, mark);
    }
    url.path_ = std::string(rest);
    url.href_ = url.scheme_ + ":" + std::string(text.substr(scheme->size() + 1));
    fault.clear();
    return url;
  }

  std::unique_ptr<CURLU, CurlUrlFree> handle(curl_url());
  if (!handle) return std::nullopt;
  // Any scheme (the app's own among them), never a guessed one.
  if (curl_url_set(handle.get(), CURLUPART_URL, url.text_.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) !=
      CURLUE_OK)
    return std::nullopt;
  url.has_authority_ = true;
  url.host_ = part(handle.get(), CURLUPART_HOST).value_or("");
  url.written_host_ = written_host(rest);
  // Hosts of web URLs are names for the resolver and compare without case; other schemes'
  // hosts are theirs to interpret and keep what was written (an origin of our own schemes
  // lowers them itself). libcurl has already decoded a percent-encoded host.
  if (is_special(url.scheme_) && !url.host_.empty()) {
    auto host = ascii_host(url.host_);
    if (!host) {
      fault = "invalid international domain name";
      return std::nullopt;
    }
    // Written back too, so what is fetched (and its Host header) names the same host. A host
    // set on its own is taken as it stands, so the whole URL is read again: a converted host
    // that is an IPv4 address in a short form ("１２７.１") becomes the address "127.1" does.
    if (*host != url.host_) {
      auto rebuilt = curl_url_set(handle.get(), CURLUPART_HOST, host->c_str(), 0) == CURLUE_OK
                         ? part(handle.get(), CURLUPART_URL)
                         : std::nullopt;
      if (!rebuilt || curl_url_set(handle.get(), CURLUPART_URL, rebuilt->c_str(),
                                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK)
        return std::nullopt;
      host = part(handle.get(), CURLUPART_HOST);
      if (!host) return std::nullopt;
    }
    url.host_ = std::move(*host);
  }
  if (auto port = part(handle.get(), CURLUPART_PORT)) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (ec != std::errc{} || end != port->data() + port->size() || value > 65535) return std::nullopt;
    url.port_ = static_cast<uint16_t>(value);
  }
  url.path_ = part(handle.get(), CURLUPART_PATH).value_or("/");
  url.query_ = part(handle.get(), CURLUPART_QUERY);
  url.fragment_ = part(handle.get(), CURLUPART_FRAGMENT);
  // Some libcurl versions drop an empty query ("?" alone); pages tell the two apart.
  if (!url.query_) {
    auto hash = text.find('#');
    auto mark = text.find('?');
    if (mark != std::string_view::npos && (hash == std::string_view::npos || mark < hash) &&
        mark + 1 == std::min(hash, text.size()))
      url.query_ = "";
  }
  url.href_ = part(handle.get(), CURLUPART_URL).value_or(url.text_);
  // libcurl keeps the scheme's case in what it writes back.
  url.href_.replace(0, url.scheme_.size(), url.scheme_);
  if (url.query_ && url.query_->empty() && url.href_.find('?') == std::string::npos)
    url.href_.insert(std::min(url.href_.find('#'), url.href_.size()), "?");
  fault.clear();
  return url;
}

std::optional<uint16_t> Url::effective_port() const { return port_ ? port_ : default_port(scheme_); }

std::optional<Url> Url::join(std::string_view reference) const {
  std::string ref;
  for (char c : reference)
    if (c != '\t') ref.push_back(c);
  while (!ref.empty() && ref.front() == ' ') ref.erase(ref.begin());
  while (!ref.empty() && ref.back() == ' ') ref.pop_back();
  if (leading_scheme(ref)) return parse(ref);
  std::string base = href_;
  if (auto hash = base.find('#'); hash != std::string::npos) base.erase(hash);
  if (ref.empty()) return parse(base);
  // Relative references need a hierarchical base.
  if (!has_authority_) return std::nullopt;
  if (ref.front() == '#') return parse(base + ref);
  std::unique_ptr<CURLU, CurlUrlFree> handle(curl_url());
  if (!handle) return std::nullopt;
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
  if (curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), flags) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, ref.c_str(), flags) != CURLUE_OK)
    return std::nullopt;
  auto joined = part(handle.get(), CURLUPART_URL);
  if (!joined) return std::nullopt;
  return parse(*joined);
}

Origin Url::origin(const std::vector<std::string_view>& own_schemes) const {
  if (scheme_ == "blob") {
    auto inner = Url::parse(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return {};
  }
  const bool web = is_special(scheme_) && scheme_ != "file";
  const bool own = std::find(own_schemes.begin(), own_schemes.end(), scheme_) != own_schemes.end();
  if (!(web || own) || !has_authority_ || host_.empty()) return {};
  return Origin(scheme_, web ? lowered(host_) : written_host_, effective_port());
}

bool is_app_page(std::string_view text, std::string_view app_origin, std::string_view dev_origin) {
  auto url = Url::parse(text);
  if (!url) return false;
  if (auto app = Url::parse(app_origin)) {
    const std::vector<std::string_view> own = {app->scheme()};
    if (url->origin(own) == app->origin(own)) return true;
  }
  if (dev_origin.empty()) return false;
  auto dev = Url::parse(dev_origin);
  return dev && url->origin() == dev->origin();
}

}  // namespace workers::net
