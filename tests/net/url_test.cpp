/*
 * Checks the net::Url parser against tables of cases. Url::parse either gives a Url or nothing,
 * and Url::fault says why a text was refused. A parsed Url gives back its scheme, host, port,
 * path, query, fragment, its serialized href and its original text. Web schemes get lowercased
 * hosts in the ASCII form of international names, while other schemes keep their hosts as written.
 * Origins of parsed URLs are compared, optionally with a list of schemes counted as the program's
 * own, join resolves references against a base, and is_app_page and is_fetch_scheme classify page
 * URLs and scheme names.
 */
#include <gtest/gtest.h>

#include "net/url.h"

namespace workers::net {
namespace {

TEST(Url, ReadsThePartsOfHierarchicalAndOpaqueUrls) {
  // Each row is one input and the expected reading of every part. An empty optional means the part
  // is absent, not empty: the drive row has a query of "", while the bare localhost row has no
  // query at all.
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    std::optional<uint16_t> port;
    const char* path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    const char* href;
  };
  // The first row lowercases scheme and host, keeps port 80 because it was written, and folds
  // /a/../b into /b. The workers rows lowercase only the scheme and keep the host's case as
  // written. Rows without // are opaque: the host is empty and the path runs up to ? or #.
  const Case cases[] = {
      {"HTTP://LocalHost:80/a/../b?x=1#f", "http", "localhost", 80, "/b", "x=1", "f", "http://localhost:80/b?x=1#f"},
      {"workers-app://localhost", "workers-app", "localhost", {}, "/", {}, {}, "workers-app://localhost/"},
      {"workers-app://localhost/drive?", "workers-app", "localhost", {}, "/drive", "", {}, "workers-app://localhost/drive?"},
      {"workers://Settings/floating", "workers", "Settings", {}, "/floating", {}, {}, "workers://Settings/floating"},
      {"WORKERS://channel/x", "workers", "channel", {}, "/x", {}, {}, "workers://channel/x"},
      {"http://[::1]:5174/", "http", "[::1]", 5174, "/", {}, {}, "http://[::1]:5174/"},
      {"mailto:a@b.c?subject=hi", "mailto", "", {}, "a@b.c", "subject=hi", {}, "mailto:a@b.c?subject=hi"},
      {"tel:1", "tel", "", {}, "1", {}, {}, "tel:1"},
      {"workers:", "workers", "", {}, "", {}, {}, "workers:"},
      {"about:blank#top", "about", "", {}, "blank", {}, "top", "about:blank#top"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->scheme(), c.scheme) << c.text;
    EXPECT_EQ(url->host(), c.host) << c.text;
    // port() is empty unless a port was written, so a scheme with no default port reports none.
    EXPECT_EQ(url->port(), c.port) << c.text;
    EXPECT_EQ(url->path(), c.path) << c.text;
    EXPECT_EQ(url->query(), c.query) << c.text;
    EXPECT_EQ(url->fragment(), c.fragment) << c.text;
    EXPECT_EQ(url->href(), c.href) << c.text;
    // text() returns the input unchanged, even where href lowercases it or folds its path.
    EXPECT_EQ(url->text(), c.text) << "the link's own text is kept";
  }
}

TEST(Url, RefusesWhatIsNoAbsoluteUrl) {
  // Each text fails for its own reason: empty, no scheme, only a path, a scheme that starts with a
  // digit, http without //, a space in the host, a port above 65535, a leading space, and a
  // newline or tab inside.
  for (const char* text : {"", "not a url", "/drive", "1http://x/", "http:x", "http://a b/", "http://localhost:99999/",
                           " http://x/", "http://x/\n", "http://x/\ty", "://x"})
    EXPECT_FALSE(Url::parse(text)) << text;
}

TEST(Url, WebHostsAreNamesInTheirAsciiForm) {
  struct Case {
    const char* text;
    const char* host;
    const char* href;
  };
  // For web schemes the host is lowercased, percent escapes are decoded, and only non-ASCII labels
  // are converted, so BÜCHER and bücher give the same xn-- label. User info and port survive the
  // conversion, a lone dot and empty labels are kept, and IPv6 hex is lowercased inside its
  // brackets.
  const Case cases[] = {
      {"http://bücher.example/x", "xn--bcher-kva.example", "http://xn--bcher-kva.example/x"},
      {"https://BÜCHER.Example:8443/", "xn--bcher-kva.example", "https://xn--bcher-kva.example:8443/"},
      {"http://www.bücher.example/", "www.xn--bcher-kva.example", "http://www.xn--bcher-kva.example/"},
      {"http://user:pw@bücher.example/", "xn--bcher-kva.example", "http://user:pw@xn--bcher-kva.example/"},
      // Percent-encoded as a page may write it; full-width letters map to their plain forms.
      {"http://b%C3%BCcher.example/", "xn--bcher-kva.example", "http://xn--bcher-kva.example/"},
      {"http://\xEF\xBD\x85\xEF\xBD\x98.example/", "ex.example", "http://ex.example/"},
      // Non-transitional, as browsers convert: ß stays a letter of its own.
      {"http://faß.de/", "xn--fa-hia.de", "http://xn--fa-hia.de/"},
      {"ws://bücher.example/", "xn--bcher-kva.example", "ws://xn--bcher-kva.example/"},
      // ASCII labels are kept as written, beside a converted one too.
      {"http://XN--BCHER-KVA.example/", "xn--bcher-kva.example", "http://xn--bcher-kva.example/"},
      {"http://r3---sn-x.bücher.example/", "r3---sn-x.xn--bcher-kva.example",
       "http://r3---sn-x.xn--bcher-kva.example/"},
      {"http://./", ".", "http://./"},
      {"http://bücher..example/", "xn--bcher-kva..example", "http://xn--bcher-kva..example/"},
      {"http://[::FFFF:10.0.0.1]/", "[::ffff:10.0.0.1]", "http://[::ffff:10.0.0.1]/"},
      // An address in full-width digits is the address the plain digits write.
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.\xEF\xBC\x91/", "127.0.0.1", "http://127.0.0.1/"},
      // Hosts of other schemes are theirs to read: kept as written.
      {"workers://Bücher/x", "Bücher", "workers://Bücher/x"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    // The fault text is printed when a row fails to parse, so the reason shows with the failure.
    ASSERT_TRUE(url) << c.text << ": " << Url::fault(c.text);
    EXPECT_EQ(url->host(), c.host) << c.text;
    EXPECT_EQ(url->href(), c.href) << c.text;
    // A text that parses has an empty fault, so parse and fault agree on which texts are URLs.
    EXPECT_EQ(Url::fault(c.text), "") << c.text;
  }
  // Hosts are converted before origins are built, so the Unicode and ASCII spellings of one host
  // share an origin.
  EXPECT_TRUE(Url::parse("http://bücher.example/")->origin() == Url::parse("http://xn--bcher-kva.example/")->origin());
}

TEST(Url, SaysWhyATextIsNoUrl) {
  // Each refused text is paired with its exact fault. A text with no scheme is a relative URL
  // lacking a base, a bad host or port is a plain invalid URL, and a label the international name
  // conversion rejects gets its own message.
  const std::pair<const char*, const char*> cases[] = {
      {"example.com/page", "relative URL without a base"},
      {"/drive", "relative URL without a base"},
      {"http://exa mple.com/", "invalid URL"},
      {"http://localhost:99999/", "invalid URL"},
      // Labels no conversion takes: bytes that are no UTF-8, a character UTS 46 disallows.
      {"http://b%FFcher.example/", "invalid international domain name"},
      {"http://a\xEF\xBF\xBD.example/", "invalid international domain name"},
      {"https://www.bücher\xE2\x80\xA8.example/", "invalid international domain name"},
  };
  for (const auto& [text, fault] : cases) {
    // parse and fault are checked on the same text, so a refusal and its explanation stay in step.
    EXPECT_FALSE(Url::parse(text)) << text;
    EXPECT_EQ(Url::fault(text), fault) << text;
  }
}

TEST(Url, ComparesOriginsAsBrowsersDo) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Web origins compare scheme, lowercased host and port, with the default port filled in, and
  // blob takes the origin of the URL inside it. For a scheme named as the program's own, the host
  // compares exactly as written: case matters, escapes are not decoded and a trailing dot counts,
  // while user info and an empty port do not. Any other scheme gives an opaque origin that equals
  // nothing, not even an identical URL.
  const Case cases[] = {
      {"http://localhost:5174/settings", "http://LOCALHOST:5174/", true},
      {"http://example.test/", "http://example.test:80/x", true},
      {"https://example.test/", "https://example.test:443/", true},
      {"http://localhost:5174/", "http://localhost:5175/", false},
      {"http://localhost:5174/", "https://localhost:5174/", false},
      {"http://localhost/", "http://localhost.evil/", false},
      {"blob:https://example.test/0d1f", "https://example.test/", true},
      // One of our own schemes: the host as written, as the web engine keeps it.
      {"workers-app://localhost/a", "WORKERS-APP://localhost/b", true},
      {"workers-app://localhost/a", "workers-app://u@localhost:/b", true},
      {"workers-app://localhost/a", "workers-app://LOCALHOST/b", false},
      {"workers-app://localhost/a", "workers-app://local%68ost/b", false},
      {"workers-app://localhost/a", "workers-app://localhost./b", false},
      {"workers-app://localhost/", "workers-app://other/", false},
      {"smb://host/share", "smb://host/share", false},  // any other scheme: opaque
      {"file:///etc/passwd", "file:///etc/passwd", false},
      {"mailto:x", "mailto:x", false},
  };
  for (const auto& c : cases) {
    auto a = Url::parse(c.a), b = Url::parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    // Both sides name workers-app as an own scheme, so its URLs compare by host rather than as
    // opaque.
    EXPECT_EQ(a->origin({"workers-app"}) == b->origin({"workers-app"}), c.same) << c.a << " vs " << c.b;
  }
  // Serializing drops a default port: 80 on http is left out, while 8080 is kept.
  EXPECT_EQ(Url::parse("http://example.test:80/x")->origin().serialize(), "http://example.test");
  EXPECT_EQ(Url::parse("http://example.test:8080/x")->origin().serialize(), "http://example.test:8080");
  // Without workers-app named as an own scheme, its origin is opaque and serializes as null.
  EXPECT_EQ(Url::parse("workers-app://localhost/")->origin().serialize(), "null") << "not ours unless named";
}

TEST(Url, AppPagesAreTheWholeAppOriginAndTheDevelopmentOrigin) {
  constexpr const char* app = "workers-app://localhost";
  constexpr const char* dev = "http://localhost:5174/";
  struct Case {
    const char* url;
    bool app;
    bool app_or_dev;
  };
  // is_app_page accepts the app origin with any path, and its optional third argument adds one
  // more origin, here the development server. Every host spelling the origin rules above treat as
  // a different host is refused. So are any port, a similar scheme name, the app's host under
  // http, a ws URL on the development port, and texts that do not parse.
  const Case cases[] = {
      {"workers-app://localhost/index.html#/drive", true, true},
      {"workers-app://localhost", true, true},
      {"workers-app://other/", false, false},
      {"workers-app://localhost:8080/", false, false},
      {"workers-app://localhost.evil/", false, false},
      // Hosts the engine would give origins of their own: the app is not served there.
      {"workers-app://local%68ost/index.html", false, false},
      {"workers-app://LOCALHOST/index.html", false, false},
      {"workers-app://Localhost", false, false},
      {"workers-app://localhost./index.html", false, false},
      {"workers-app://localhost%2E/", false, false},
      {"workers-app://localhost:0/", false, false},
      {"workers-apps://localhost/", false, false},
      {"http://localhost/", false, false},  // the app's host alone is not the app
      {"http://localhost:5174/settings", false, true},
      {"ws://localhost:5174/", false, false},
      {"null", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_page(c.url, app), c.app) << c.url;
    EXPECT_EQ(is_app_page(c.url, app, dev), c.app_or_dev) << c.url;
  }
}

TEST(Url, OnlyTheWebsOwnSchemesAreFetched) {
  // Each of these six schemes counts as fetched. Custom, mail, telephone and script schemes do
  // not, and neither do the ftp and smb network schemes.
  for (const char* scheme : {"http", "https", "about", "blob", "data", "file"}) EXPECT_TRUE(is_fetch_scheme(scheme));
  for (const char* scheme : {"mailto", "tel", "workers", "javascript", "ftp", "smb"}) EXPECT_FALSE(is_fetch_scheme(scheme));
}

}  // namespace
}  // namespace workers::net

namespace workers::net {
namespace {

TEST(Url, JoinsReferencesAsBrowsersResolveLinks) {
  // The base has a port, a query and a fragment, so each reference shows which of them it keeps or
  // drops.
  const auto base = Url::parse("http://pages.test:8080/a/b/c?q=1#top");
  ASSERT_TRUE(base);
  // From path /a/b/c, ../d drops c and b and gives /a/d. Extra .. segments stop at the root. ?y=2
  // keeps the path and replaces the query, #frag keeps both, and an empty reference drops only the
  // fragment. // keeps only the scheme, and the host after it is converted as in any web URL.
  // Leading and trailing spaces are trimmed, the inner tab is removed, and the space left is
  // percent-encoded.
  const std::pair<const char*, const char*> cases[] = {
      {"/next", "http://pages.test:8080/next"},
      {"../d", "http://pages.test:8080/a/d"},
      {"../../../../x", "http://pages.test:8080/x"},
      {"d?y=2", "http://pages.test:8080/a/b/d?y=2"},
      {"?y=2", "http://pages.test:8080/a/b/c?y=2"},
      {"#frag", "http://pages.test:8080/a/b/c?q=1#frag"},
      {"", "http://pages.test:8080/a/b/c?q=1"},
      {"//other.test/p", "http://other.test/p"},
      {"HTTPS://Other.Test/p", "https://other.test/p"},
      {"//bücher.test/p", "http://xn--bcher-kva.test/p"},
      {"ftp://files.test/f", "ftp://files.test/f"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {" /spaced\t path ", "http://pages.test:8080/spaced%20path"},
  };
  for (const auto& [reference, joined] : cases) {
    auto url = base->join(reference);
    ASSERT_TRUE(url) << reference;
    EXPECT_EQ(url->href(), joined) << reference;
  }
  // A reference that is itself an invalid absolute URL fails rather than being read as relative.
  EXPECT_FALSE(base->join("http://exa mple.com:99999/"));
  // An opaque base such as mailto has no path to resolve a relative reference against.
  EXPECT_FALSE(Url::parse("mailto:a@b.c")->join("x"));
}

}  // namespace
}  // namespace workers::net
