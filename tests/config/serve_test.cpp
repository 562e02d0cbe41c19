/*
 * Drives the app scheme handler end to end over the fixture asset table. serve_app_request and
 * serve_app normalise the URL path and look it up in EmbeddedAssets, falling back to the entry
 * document when nothing matches. They choose a content type by sniffing the bytes before the
 * extension and attach the composed content security policy to HTML answers. Small tables built
 * with TestTable cover a missing entry document, a stream that does not decode and bad UTF-8. The
 * last tests pin the content-type, percent-decoding and UTF-8 repair helpers directly.
 */
#include "config/serve.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/csp.h"
#include "test_table.h"

namespace workers::config {
namespace {

using testing::file;
using testing::text_of;

// Reads the fixture folder afresh and returns one file's bytes. An unknown key records a test
// failure and returns empty, so the comparison that follows fails too.
std::vector<uint8_t> fixture_bytes(std::string_view key) {
  for (auto& f : tools::read_assets(FIXTURE_DIST)) {
    if (f.key == key) return f.bytes;
  }
  ADD_FAILURE() << "no fixture file " << key;
  return {};
}

// Each test gets a fresh configuration and EmbeddedAssets over the shared generated fixture table.
class Serve : public ::testing::Test {
 protected:
  // Shorthand that passes only a URL, together with the fixture assets and the configuration.
  shell::AppResponse get(std::string_view url) const { return serve_app_request(assets, config, url); }

  AppConfig config = make_app_config();
  EmbeddedAssets assets{fixture_asset_table()};
};

TEST_F(Serve, AnswersEveryRouteOfTheTable) {
  struct Case {
    const char* url;
    const char* served_key;  // the fixture file whose bytes make the body
    const char* content_type;
    bool policy;
  };
  // Query and fragment are dropped, %2F and a backslash become separators, and '.' segments and
  // doubled slashes vanish. '..' is resolved and cannot rise above the root, and %40 decodes to
  // '@'. Lookup is case-sensitive, so Index.html and INDEX-AbCd1234.js miss and get the entry
  // document. photo.jpeg is served as image/png because its bytes are a PNG, and README.md and
  // unknown.xyz are given text/html.
  const Case cases[] = {
      {"workers-app://localhost/", "/index.html", "text/html", true},
      {"workers-app://localhost", "/index.html", "text/html", true},
      {"workers-app://localhost/index.html?query=1#/palette", "/index.html", "text/html", true},
      {"workers-app://localhost/index.html#/floating-chat", "/index.html", "text/html", true},
      // A route that names no asset: the path, then ".html", then "/index.html", then the entry document.
      {"workers-app://localhost/floating", "/index.html", "text/html", true},
      {"workers-app://localhost/assets/templates/confirmation", "/assets/templates/confirmation.html", "text/html",
       true},
      {"workers-app://localhost/assets/", "/index.html", "text/html", true},
      {"workers-app://localhost/Index.html", "/index.html", "text/html", true},
      {"workers-app://localhost/assets/INDEX-AbCd1234.js", "/index.html", "text/html", true},
      {"workers-app://localhost/assets/missing-12345678.js", "/index.html", "text/html", true},
      {"workers-app://localhost/assets%2Findex-AbCd1234.js", "/assets/index-AbCd1234.js", "text/javascript", false},
      {"workers-app://localhost/assets\\index-AbCd1234.js", "/assets/index-AbCd1234.js", "text/javascript", false},
      {"workers-app://localhost/./assets//index-AbCd1234.js", "/assets/index-AbCd1234.js", "text/javascript", false},
      {"workers-app://localhost/assets/../index.html", "/index.html", "text/html", true},
      {"workers-app://localhost/../../etc/passwd", "/index.html", "text/html", true},
      {"workers-app://localhost/%2E%2E/%2e%2e/etc/passwd", "/index.html", "text/html", true},
      {"workers-app://localhost/assets/images/photo.jpeg", "/assets/images/photo.jpeg", "image/png", false},
      {"workers-app://localhost/assets/images/real.jpg", "/assets/images/real.jpg", "image/jpeg", false},
      {"workers-app://localhost/assets/logo.svg", "/assets/logo.svg", "image/svg+xml", false},
      {"workers-app://localhost/assets/images/picture/examples/README.md",
       "/assets/images/picture/examples/README.md", "text/html", true},
      {"workers-app://localhost/assets/data.json", "/assets/data.json", "application/json", false},
      {"workers-app://localhost/assets/fonts/face-12345678.woff2", "/assets/fonts/face-12345678.woff2",
       "application/font-woff", false},
      {"workers-app://localhost/assets/sounds/tagged.mp3", "/assets/sounds/tagged.mp3", "audio/mpeg", false},
      {"workers-app://localhost/assets/sounds/plain.mp3", "/assets/sounds/plain.mp3", "audio/mpeg", false},
      {"workers-app://localhost/assets/wa-sqlite-12345678.wasm", "/assets/wa-sqlite-12345678.wasm",
       "application/wasm", false},
      {"workers-app://localhost/assets/names/mark@2x.png", "/assets/names/mark@2x.png", "image/png", false},
      {"workers-app://localhost/assets/names/mark%402x.png", "/assets/names/mark@2x.png", "image/png", false},
      {"workers-app://localhost/assets/unknown.xyz", "/assets/unknown.xyz", "text/html", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto response = get(c.url);
    EXPECT_EQ(response.status, 200);
    // The body must equal the named fixture file, so a fallback serves the entry document's bytes
    // rather than anything of the missed path.
    EXPECT_EQ(text_of(response.body), text_of(fixture_bytes(c.served_key)));
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_EQ(response.headers.at("Access-Control-Allow-Origin"), "workers-app://localhost");
    EXPECT_EQ(response.headers.at("X-Content-Type-Options"), "nosniff");
    // Every answer the view treats as a document runs under the policy, whatever its key.
    EXPECT_EQ(response.headers.contains("Content-Security-Policy"), c.policy);
  }
}

// Composition keeps every directive except script-src character for character. It appends to
// script-src the hashes of every script file, in table order.
TEST_F(Serve, HtmlAnswersCarryTheScriptHashesAndTheirOwn) {
  const EmbeddedAssetTable& table = fixture_asset_table();
  const CspPolicy configured = parse_policy(config.csp);

  const CspPolicy index = parse_policy(get("workers-app://localhost/").headers.at("Content-Security-Policy"));
  ASSERT_EQ(index.size(), configured.size());
  for (std::size_t i = 0; i < index.size(); ++i) {
    if (index[i].name != "script-src") {
      EXPECT_EQ(index[i], configured[i]);  // style-src, among others, character for character
      continue;
    }
    std::vector<std::string> expected = configured[i].sources;
    for (const auto& h : table.script_hashes) expected.emplace_back(h.source);
    EXPECT_EQ(index[i].sources, expected);
  }

  // A document with inline scripts gets their hashes after all the others.
  const auto inline_doc = get("workers-app://localhost/assets/inline-script.html");
  const CspPolicy policy = parse_policy(inline_doc.headers.at("Content-Security-Policy"));
  const auto script = std::find_if(policy.begin(), policy.end(), [](auto& d) { return d.name == "script-src"; });
  ASSERT_NE(script, policy.end());
  const auto* own = table.html_hashes.get("/assets/inline-script.html");
  ASSERT_EQ(own->size(), 2u);
  // For this document, the count is the configured script sources, plus every table script hash,
  // plus its own two; the last source is its second inline block.
  EXPECT_EQ(script->sources.size(), configured[1].sources.size() + table.script_hashes.size() + 2);
  EXPECT_EQ(script->sources.back(), (*own)[1].source);
}

// csp_hashes gives every key the table's script hashes and adds a document's own inline hashes
// when it has any, so even a JSON file gets the script list. iterate walks the assets in slot
// order and yields the stored compressed bytes, which decode to what get returns.
TEST_F(Serve, CspHashesAndIterationFollowTheTable) {
  const EmbeddedAssetTable& table = fixture_asset_table();
  EXPECT_EQ(assets.csp_hashes("/index.html").size(), table.script_hashes.size());
  EXPECT_EQ(assets.csp_hashes("/assets/data.json").size(), table.script_hashes.size());
  EXPECT_EQ(assets.csp_hashes("/assets/inline-script.html").size(), table.script_hashes.size() + 2);
  const auto all = assets.iterate();
  ASSERT_EQ(all.size(), table.assets.entries.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].first, table.assets.entries[i].key);  // slot order
    EXPECT_EQ(decode_brotli(all[i].second), assets.get(all[i].first));  // still compressed
  }
  EXPECT_FALSE(assets.get("/absent"));
}

// Method names are compared case-sensitively, so a lower-case get is refused just like POST.
TEST_F(Serve, OnlyGetAndHeadReadTheContent) {
  const auto index = get("workers-app://localhost/");
  struct Case {
    const char* method;
    int status;
    bool body;
  };
  for (const Case& c : {Case{"GET", 200, true}, Case{"HEAD", 200, false}, Case{"POST", 405, false},
                        Case{"PUT", 405, false}, Case{"DELETE", 405, false}, Case{"OPTIONS", 405, false},
                        Case{"get", 405, false}}) {
    SCOPED_TRACE(c.method);
    const auto response = serve_app(assets, config, {"workers-app://localhost/", c.method, {}});
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.headers.at("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(response.headers.at("Access-Control-Allow-Origin"), "workers-app://localhost");
    if (c.status == 200) {
      // HEAD tells what GET would send, policy included, without the bytes.
      EXPECT_EQ(response.headers, index.headers);
      EXPECT_EQ(response.content_type, "text/html");
      EXPECT_EQ(response.body.empty(), !c.body);
    } else {
      EXPECT_EQ(response.headers.at("Allow"), "GET, HEAD");
      EXPECT_FALSE(response.headers.contains("Content-Security-Policy"));
      EXPECT_EQ(text_of(response.body).rfind("method " + std::string(c.method) + " is not allowed", 0), 0u);
    }
  }
}

// With no /index.html in the table, a miss cannot fall back and answers 500 as plain text. The
// message names the decoded path without its leading slash, trailing slash or query: the root asks
// for index.html, /nope/ gives nope and a%20b?x gives a b. A present asset is still served.
TEST(ServeWithoutEntryDocument, AnswersAssetNotFound) {
  testing::TestTable table({file("/app.js", "export {};")});
  const EmbeddedAssets assets(table.table());
  const AppConfig config = make_app_config();
  struct Case {
    const char* url;
    const char* body;
  };
  for (const Case& c : {Case{"workers-app://localhost/", "asset not found: index.html"},
                        Case{"workers-app://localhost/nope/", "asset not found: nope"},
                        Case{"workers-app://localhost/a%20b?x", "asset not found: a b"}}) {
    const auto response = serve_app_request(assets, config, c.url);
    EXPECT_EQ(response.status, 500) << c.url;
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_EQ(text_of(response.body), c.body);
    EXPECT_EQ(response.headers.at("Access-Control-Allow-Origin"), "workers-app://localhost");
    EXPECT_EQ(response.headers.at("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(response.headers.contains("Content-Security-Policy"));
  }
  EXPECT_EQ(serve_app_request(assets, config, "workers-app://localhost/app.js").status, 200);
}

TEST(ServeDamagedEntry, FallsBackToTheEntryDocumentAndSaysSo) {
  testing::TestTable table({file("/index.html", "<!doctype html><title>entry</title>"),
                            file("/assets/broken.js", std::string(5000, 'x'))});
  // damage makes the stored stream for this key fail to decode, as the warning checked below
  // shows.
  table.damage("/assets/broken.js");
  const EmbeddedAssets assets(table.table());
  ::testing::internal::CaptureStderr();
  // A stream that does not decode is handled like a missing asset: the entry document is served,
  // and one warning line names the key.
  const auto response = serve_app_request(assets, make_app_config(), "workers-app://localhost/assets/broken.js");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(text_of(response.body), "<!doctype html><title>entry</title>");
  EXPECT_EQ(response.content_type, "text/html");
  EXPECT_TRUE(err.starts_with("[workers] embedded asset /assets/broken.js does not decode: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(ServeHtml, InvalidUtf8BecomesReplacementCharacters) {
  // \xFF is never valid, and \xC3 is followed by '<' instead of a continuation byte. Each becomes
  // one U+FFFD, written as EF BF BD, while the valid two-byte é stays.
  testing::TestTable table({file("/index.html", "<!doctype html><p>caf\xC3\xA9 \xFF\xC3</p>")});
  const EmbeddedAssets assets(table.table());
  const auto response = serve_app_request(assets, make_app_config(), "workers-app://localhost/");
  EXPECT_EQ(text_of(response.body), "<!doctype html><p>caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD</p>");
}

// Sniffers run over the bytes first, and the extension decides only when none matches; extensions
// are matched case-sensitively. Unknown or missing extensions give text/html. PNG bytes named
// a.jpeg show sniffing winning over the name, while a .svg name wins over PNG bytes. Leading
// spaces before a doctype are skipped.
TEST(ContentType, SniffsBeforeTheExtension) {
  struct Case {
    std::string bytes;
    const char* path;
    const char* type;
  };
  const std::string png = "\x89PNG\r\n\x1A\n....";
  const Case cases[] = {
      {png, "a.jpeg", "image/png"},
      {png, "a.svg", "image/svg+xml"},  // never sniffed
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", "icon.svg", "image/svg+xml"},
      {"\xFF\xD8\xFF\xDB", "photo", "image/jpeg"},
      {"GIF89a...", "x.bin", "image/gif"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "x", "image/webp"},
      {std::string("RIFF\0\0\0\0WAVEfmt ", 16), "x", "audio/wav"},
      {"wOFF....", "f.woff", "application/font-woff"},
      {std::string("\0\1\0\0\0\x10", 6), "f.ttf", "application/font-sfnt"},
      {std::string("\0\0\0\x20" "ftypisom", 12), "v.mp4", "video/mp4"},
      {std::string("\0asm\1\0\0\0", 8), "m", "application/wasm"},
      {"  <!DOCTYPE html><html>", "page.md", "text/html"},
      {"<html>", "x.txt", "text/html"},
      {"<?xml version='1.0'?>", "x.json", "text/xml"},
      // Nothing recognised: the extension decides, and unknown ones give a page.
      {"export const a = 1;", "assets/app.js", "text/javascript"},
      {"export {}", "worker.mjs", "text/javascript"},
      {"body{}", "a.css", "text/css"},
      {"{}", "a.json", "application/json"},
      {"a,b", "a.csv", "text/csv"},
      {"x", "a.jsonld", "application/ld+json"},
      {"x", "a.rtf", "application/rtf"},
      {"x", "a.txt", "text/plain"},
      {"x", "a.ico", "image/vnd.microsoft.icon"},
      {"x", "a.bin", "application/octet-stream"},
      {"x", "a.mp4", "video/mp4"},
      {"# Title", "README.md", "text/html"},
      {"x", "noextension", "text/html"},
      {"x", "a.PNG", "text/html"},
      {"", "empty.js", "text/javascript"},
      // Common assets whose bytes are not recognised keep their type.
      {"x", "a.png", "image/png"},
      {"x", "a.jpg", "image/jpeg"},
      {"x", "a.jpeg", "image/jpeg"},
      {"x", "a.webp", "image/webp"},
      {"x", "a.gif", "image/gif"},
      {"x", "a.woff", "application/font-woff"},
      {"x", "a.woff2", "application/font-woff"},
      {"x", "a.ttf", "application/font-sfnt"},
      {"x", "a.otf", "application/font-sfnt"},
      {"x", "a.mp3", "audio/mpeg"},
      {"x", "a.wav", "audio/wav"},
      {"x", "a.wasm", "application/wasm"},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(content_type_for(bytes, c.path), c.type) << c.path << " / " << c.bytes;
  }
}

// Invalid escapes such as a lone % or %zz stay as written. A decoded byte that breaks UTF-8, like
// %FF, becomes U+FFFD, while %00 yields a real NUL.
TEST(Text, PercentDecodingAndUtf8Repair) {
  EXPECT_EQ(percent_decode("a%2Fb%2fc"), "a/b/c");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%C3%A9"), "\xC3\xA9");
  EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
  // One replacement per broken sequence, as the standard decoders do.
  EXPECT_EQ(valid_utf8("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(valid_utf8("\xE2\x82x"), "\xEF\xBF\xBDx");
  // An overlong form, a surrogate and a code point above U+10FFFF all fail at their first or
  // second byte. No valid prefix longer than one byte exists, so each byte gets its own
  // replacement: two, three and four.
  EXPECT_EQ(valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(valid_utf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(valid_utf8("\xF4\x90\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace workers::config
