/*
 * Answers the windows' requests on the app origin. serve_app dispatches by method.
 * serve_app_request turns the URL into a table key through path_of, percent_decode and asset_key,
 * then tries fallbacks that end at the entry document. It types the answer by sniffing its bytes
 * or by the path's extension. HTML assets are re-encoded as valid UTF-8, and every text/html
 * answer gets a policy composed from the config and the asset's hashes.
 */
#include "config/serve.h"

#include <array>
#include <cstring>
#include <optional>

#include "config/csp.h"
#include "config/origins.h"

namespace workers::config {

// ---- Text ---------------------------------------------------------------------------------------

std::string valid_utf8(std::string_view text) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out += char(b);
      ++i;
      continue;
    }
    // Expected length and the range of the second byte (Unicode, table 3-7).
    std::size_t need = 0;
    // lo and hi narrow only the second byte, which excludes overlong forms and surrogates. A lead
    // byte in no branch, such as a lone continuation byte, keeps need at 0 and becomes one
    // replacement.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, lo = 0xA0;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
    else if (b == 0xED) need = 2, hi = 0x9F;
    else if (b == 0xF0) need = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else if (b == 0xF4) need = 3, hi = 0x8F;
    std::size_t good = 0;  // continuation bytes that fit
    while (good < need && i + 1 + good < n) {
      const unsigned char c = s[i + 1 + good];
      const bool fits = good == 0 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!fits) break;
      ++good;
    }
    if (need > 0 && good == need) {
      out.append(text.data() + i, need + 1);
    } else {
      // One replacement for the longest prefix of a valid sequence, as decoders do.
      out += kReplacement;
    }
    // Advances past the lead byte and the fitting continuation bytes only, so a byte that did not
    // fit is read again as a new lead. E0 80 41 gives one replacement (80 is below lo A0), then a
    // second for the lone 80, then 41 copied.
    i += 1 + good;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%" followed by two hex digits becomes one byte; any other "%" stays literal, so "a%2Fb%zz"
    // becomes "a/b%zz". Decoded bytes may be invalid UTF-8, hence the valid_utf8 pass.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return valid_utf8(bytes);
}

// ---- Content types -------------------------------------------------------------------------------

namespace {

bool starts_with(std::span<const uint8_t> b, std::size_t at, std::string_view magic) {
  return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The HTML signatures of the MIME sniffing standard: after leading whitespace, one of
// these tags (any case) followed by a space or ">".
bool looks_like_html(std::span<const uint8_t> b) {
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table",
      "<a",             "<style", "<title", "<b",     "<body",   "<br", "<p",  "<!--"};
  std::size_t i = 0;
  if (starts_with(b, 0, "\xEF\xBB\xBF")) i = 3;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == '\f')) ++i;
  for (std::string_view tag : kTags) {
    // One byte must follow the tag for the space or ">" test, so a body that ends right after
    // "<html" is not HTML.
    if (b.size() < i + tag.size() + 1) continue;
    bool same = true;
    for (std::size_t k = 0; k < tag.size() && same; ++k) same = lower(char(b[i + k])) == tag[k];
    const char after = char(b[i + tag.size()]);
    if (same && (after == ' ' || after == '>')) return true;
  }
  return false;
}

// Checks run in order and the first match wins. starts_with checks bounds, so short bodies fall
// through to nullopt, and the two RIFF kinds are told apart by the bytes at offset 8.
std::optional<std::string_view> sniff(std::span<const uint8_t> b) {
  using namespace std::string_view_literals;
  // Images.
  if (starts_with(b, 0, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (starts_with(b, 0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with(b, 0, "GIF87a"sv) || starts_with(b, 0, "GIF89a"sv)) return "image/gif";
  if (starts_with(b, 0, "RIFF"sv) && starts_with(b, 8, "WEBP"sv)) return "image/webp";
  if (starts_with(b, 0, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (starts_with(b, 0, "II*\x00"sv) || starts_with(b, 0, "MM\x00*"sv)) return "image/tiff";
  // Fonts: one type per family, whatever the container version.
  if (starts_with(b, 0, "wOFF"sv) || starts_with(b, 0, "wOF2"sv)) return "application/font-woff";
  if (starts_with(b, 0, "\x00\x01\x00\x00\x00"sv) || starts_with(b, 0, "OTTO"sv)) return "application/font-sfnt";
  // Sound.
  if (starts_with(b, 0, "ID3"sv)) return "audio/mpeg";
  if (b.size() >= 2 && b[0] == 0xFF && (b[1] == 0xFB || b[1] == 0xF3 || b[1] == 0xF2)) return "audio/mpeg";
  if (b.size() >= 2 && b[0] == 0xFF && (b[1] == 0xF1 || b[1] == 0xF9)) return "audio/aac";
  if (starts_with(b, 0, "OggS"sv)) return "audio/ogg";
  if (starts_with(b, 0, "fLaC"sv)) return "audio/flac";
  if (starts_with(b, 0, "RIFF"sv) && starts_with(b, 8, "WAVE"sv)) return "audio/wav";
  if (starts_with(b, 0, "MThd"sv)) return "audio/midi";
  // ISO media: the brand tells pictures, sound and films apart.
  if (starts_with(b, 4, "ftyp"sv) && b.size() >= 12) {
    if (starts_with(b, 8, "avif"sv) || starts_with(b, 8, "avis"sv)) return "image/avif";
    if (starts_with(b, 8, "M4A "sv)) return "audio/mp4";
    if (starts_with(b, 8, "qt  "sv)) return "video/quicktime";
    // Any other brand after "ftyp" is taken as MP4 video.
    return "video/mp4";
  }
  if (starts_with(b, 0, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  // Programs, archives and documents.
  if (starts_with(b, 0, "\x00" "asm"sv)) return "application/wasm";
  if (starts_with(b, 0, "%PDF-"sv)) return "application/pdf";
  if (starts_with(b, 0, "PK\x03\x04"sv)) return "application/zip";
  if (starts_with(b, 0, "\x1F\x8B\x08"sv)) return "application/gzip";
  if (starts_with(b, 0, "\x7F" "ELF"sv)) return "application/x-executable";
  // Markup.
  if (starts_with(b, 0, "<?xml"sv)) return "text/xml";
  if (looks_like_html(b)) return "text/html";
  return std::nullopt;
}

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

constexpr ExtensionType kExtensionTypes[] = {
    {"bin", "application/octet-stream"},
    {"css", "text/css"}, {"less", "text/css"}, {"sass", "text/css"}, {"styl", "text/css"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"}, {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
    // Common asset kinds, so a file whose leading bytes are not recognised keeps its
    // type instead of turning into a page; the types match what sniffing gives.
    {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"webp", "image/webp"},
    {"gif", "image/gif"},
    {"woff", "application/font-woff"}, {"woff2", "application/font-woff"},
    {"ttf", "application/font-sfnt"}, {"otf", "application/font-sfnt"},
    {"mp3", "audio/mpeg"}, {"wav", "audio/wav"},
    {"wasm", "application/wasm"},
};

}  // namespace

// Not sniffing ".svg" keeps an SVG that opens with "<?xml" from being typed text/xml. The
// extension is the text after the last dot of the whole path, or the whole path if it has none.
// With no match the type is text/html, so a route such as "settings" answered from index.html goes
// out as a page.
std::string content_type_for(std::span<const uint8_t> body, std::string_view path) {
  if (!path.ends_with(".svg")) {
    if (auto sniffed = sniff(body); sniffed && *sniffed != "text/plain") return std::string(*sniffed);
  }
  const auto dot = path.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  for (const auto& [ext, type] : kExtensionTypes) {
    if (ext == extension) return std::string(type);
  }
  return "text/html";
}

// ---- Serving -------------------------------------------------------------------------------------

namespace {

// "/" before each segment; "\" separates too; empty and "." segments are dropped and
// ".." is kept as a name, so a key never climbs out of the table.
std::string asset_key(std::string_view candidate) {
  // Example: "./docs//a\b" becomes "/docs/a/b". A candidate made only of separators and "." gives
  // "/". Looping while start <= size still reads the segment after the last separator.
  std::string key;
  std::size_t start = 0;
  while (start <= candidate.size()) {
    const auto end = candidate.find_first_of("/\\", start);
    const std::string_view segment =
        candidate.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

std::string_view path_of(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    const auto path_start = url.find('/', scheme_end + 3);
    return path_start == std::string_view::npos ? std::string_view{} : url.substr(path_start);
  }
  return url;
}

}  // namespace

shell::AppResponse serve_app_request(const asset_source& assets, const AppConfig& config, std::string_view url) {
  std::string_view raw = path_of(url);
  // One trailing "/" is removed before decoding, so "/docs/" tries "docs", "docs.html",
  // "docs/index.html" and then "index.html". A decoded "%2F" becomes a separator in asset_key.
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  shell::AppResponse response;
  response.headers["Access-Control-Allow-Origin"] = std::string(kAppOrigin);
  // The declared type is the only one: a page is never made out of an image or a script.
  response.headers["X-Content-Type-Options"] = "nosniff";

  // The first hit wins. Because the last candidate is the entry document, the 500 below only
  // happens when the table lacks index.html too.
  const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html", "index.html"};
  std::string resolved;
  std::optional<std::vector<uint8_t>> bytes;
  for (const auto& candidate : candidates) {
    resolved = asset_key(candidate);
    bytes = assets.get(resolved);
    if (bytes) break;
  }
  if (!bytes) {
    response.status = 500;
    response.content_type = "text/plain";
    const std::string body = "asset not found: " + path;
    response.body.assign(body.begin(), body.end());
    return response;
  }

  // Re-encoding comes before sniffing and only for keys ending in ".html"; replacements can change
  // the body's length.
  if (resolved.ends_with(".html")) {
    const std::string text =
        valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    bytes->assign(text.begin(), text.end());
  }
  response.status = 200;
  // Typed by the request path, not the resolved key: "docs" answered by "/docs/index.html" makes
  // the extension lookup see "docs".
  response.content_type = content_type_for(*bytes, path);
  // Whatever its key, an answer the view will treat as a document runs under the policy:
  // a Markdown file or an unknown extension goes out as "text/html" too.
  if (response.content_type == "text/html") {
    // Looked up under the resolved key, so a fallback to index.html carries index.html's hashes.
    const auto hashes = assets.csp_hashes(resolved);
    response.headers["Content-Security-Policy"] =
        compose_document_policy(config.csp, config.csp_untouched_directives, hashes);
  }
  response.body = std::move(*bytes);
  return response;
}

shell::AppResponse serve_app(const asset_source& assets, const AppConfig& config, const shell::AppRequest& request) {
  if (request.method == "GET") return serve_app_request(assets, config, request.uri);
  // HEAD runs the full GET and clears only the body, so status, type and headers, the policy
  // included, match the GET.
  if (request.method == "HEAD") {
    shell::AppResponse response = serve_app_request(assets, config, request.uri);
    response.body.clear();
    return response;
  }
  // Built here, not by serve_app_request, so the CORS and nosniff headers are repeated; as
  // text/plain it gets no policy.
  shell::AppResponse response;
  response.status = 405;
  response.content_type = "text/plain";
  response.headers = {{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Allow", "GET, HEAD"}};
  const std::string body = "method " + request.method + " is not allowed: the app's content is only read";
  response.body.assign(body.begin(), body.end());
  return response;
}

}  // namespace workers::config
