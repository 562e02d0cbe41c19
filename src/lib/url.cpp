/*
 * Parses a URL with libcurl's URL API into the `Url` fields, copying each part out of curl-owned
 * memory, and derives an origin's port from its scheme when none is written.
 */
#include "lib/url.h"

#include <curl/curl.h>

#include <memory>

namespace workers::app {

namespace {

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Returns none when curl reports the part as missing; otherwise curl's copy is freed once its text
// has been taken.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

std::optional<Url> parse_url(const std::string& text) {
  std::unique_ptr<CURLU, CurlUrlFree> handle(curl_url());
  if (!handle) return std::nullopt;
  // Any scheme (workers://, the app's own); no guessing of a missing scheme.
  unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
  if (text.find("://") == std::string::npos) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return std::nullopt;
  Url url;
  url.scheme = part(handle.get(), CURLUPART_SCHEME).value_or("");
  url.host = part(handle.get(), CURLUPART_HOST).value_or("");
  url.port = part(handle.get(), CURLUPART_PORT);
  url.path = part(handle.get(), CURLUPART_PATH).value_or("/");
  url.query = part(handle.get(), CURLUPART_QUERY);
  // curl drops an empty query ("?" alone); the interface tells the two apart.
  if (!url.query) {
    auto hash = text.find('#');
    auto mark = text.find('?');
    if (mark != std::string::npos && (hash == std::string::npos || mark < hash) && mark + 1 == std::min(hash, text.size()))
      url.query = "";
  }
  // curl's normalized form, or the input itself when curl cannot produce one.
  url.text = part(handle.get(), CURLUPART_URL).value_or(text);
  return url;
}

std::string effective_port(const Url& url) {
  if (url.port) return *url.port;
  if (url.scheme == "http" || url.scheme == "ws") return "80";
  if (url.scheme == "https" || url.scheme == "wss") return "443";
  if (url.scheme == "ftp") return "21";
  return "";
}

}  // namespace workers::app
