// Link previews against a scripted loopback server reached through named hosts that a test
// resolver maps to it; every other host meets the real resolver and the real guard, so the
// refusals below are the ones the program gives.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "http_server.h"
#include "link_preview/link_preview.h"
#include "net/url.h"

namespace workers::link_preview {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedAnswer;
using testing::ScriptedHttpServer;

// Builds a 200 answer whose Content-Type decides whether link_preview reads the body. The default
// type is one the HTML tests show is read.
ScriptedAnswer html(std::string body, std::string type = "text/html; charset=utf-8") {
  return {200, {{"Content-Type", std::move(type)}}, std::move(body)};
}

// With std::nullopt the Location header is left out, while an empty string sends an empty
// Location. The failure tests expect different errors for these two cases.
ScriptedAnswer redirect(int status, std::optional<std::string> location) {
  ScriptedAnswer answer{status, {}, "moved"};
  if (location) answer.headers.push_back({"Location", *location});
  return answer;
}

// Each test gets a new scripted server and host table. The resolve and allow hooks live in
// options_, so only calls that pass options_ use them; plain link_preview(link) calls meet the
// real resolver and guard.
class LinkPreviewTest : public ::testing::Test {
 protected:
  LinkPreviewTest() {
    // Names the tests use: the fixture's, and one that also resolves to a private address.
    hosts_ = {{"www.pages.test", {"127.0.0.1"}},
              {"pages.test", {"127.0.0.1"}},
              {"other.test", {"127.0.0.1"}},
              {"mixed.test", {"93.184.216.34", "10.0.0.5"}},
              {"private.test", {"192.168.1.20"}}};
    // Counts every lookup, including those passed to system_resolve, so tests can check how many
    // hops resolved a name. A listed host with an empty list, as empty.test later, returns an
    // empty vector rather than an error.
    options_.resolve = [this](const std::string& host, uint16_t port) -> Result<std::vector<IpAddress>> {
      ++lookups_;
      auto found = hosts_.find(host);
      if (found == hosts_.end()) return system_resolve(host, port);
      std::vector<IpAddress> out;
      // The table holds only texts that parse_ip reads, so the dereference always has a value.
      for (const auto& text : found->second) out.push_back(*parse_ip(text));
      return out;
    };
    // Loopback is let through only for the fixture's names; the guard judges the rest.
    options_.allow = [](const std::string& host, const IpAddress& address) {
      // A fixture name passes only when its address is exactly 127.0.0.1. mixed.test and
      // private.test therefore still go to is_public_address, which refuses their private
      // addresses.
      bool fixture = host.ends_with(".test") && address == *parse_ip("127.0.0.1");
      return fixture || is_public_address(address);
    };
  }

  std::string url(const std::string& host, const std::string& target) const {
    return "http://" + host + ":" + std::to_string(server_.port()) + target;
  }

  // Passes options_, so the test resolver, the allow rule and any timeout a test sets all apply.
  Result<LinkPreview> preview(const std::string& link) { return link_preview(link, options_); }

  ScriptedHttpServer server_;
  std::map<std::string, std::vector<std::string>> hosts_;
  PreviewOptions options_;
  // Only the resolve hook increments this. Comparing its value before and after a call proves that
  // no lookup happened.
  int lookups_ = 0;
};

// Pins the public limits: 5 redirects, a 5 second timeout, 0x80000 (524288) body bytes and the
// Twitterbot user agent. An absent field serialises as JSON null, and quotes and newlines are
// escaped.
TEST(LinkPreviewRecord, ConstantsAndSerialisedForm) {
  EXPECT_EQ(PREVIEW_MAX_REDIRECTS, 5);
  EXPECT_EQ(PREVIEW_TIMEOUT, std::chrono::seconds(5));
  EXPECT_EQ(PREVIEW_BODY_LIMIT, 0x80000u);
  EXPECT_STREQ(PREVIEW_USER_AGENT, "Mozilla/5.0 (compatible; Twitterbot/1.0)");
  EXPECT_EQ(serialize_link_preview({"example.com", std::nullopt, std::nullopt, std::nullopt}),
            R"({"domain":"example.com","title":null,"description":null,"image":null})");
  EXPECT_EQ(serialize_link_preview({"[::1]", "A \"quoted\"\n", "d", "/i.png"}),
            R"({"domain":"[::1]","title":"A \"quoted\"\n","description":"d","image":"/i.png"})");
}

TEST(LinkPreviewRecord, DomainDropsEveryLeadingWwwAfterTheUrlParser) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://www.www.example.com/", "example.com"}, {"http://www/", "www"},
      {"http://www./", ""},                           {"HTTP://WWW.Example.COM/x", "example.com"},
      {"https://wwwexample.com/", "wwwexample.com"},  {"http://[::1]:8080/", "[::1]"},
      {"http://WWW.Bücher.example/", "xn--bcher-kva.example"},
  };
  for (const auto& [link, domain] : cases) {
    auto parsed = net::Url::parse(link);
    ASSERT_TRUE(parsed) << link;
    EXPECT_EQ(preview_domain(parsed->host()), domain) << link;
  }
}

// A code without a known phrase gets "<unknown status code>" after the number, as 599 shows.
TEST(LinkPreviewRecord, StatusTexts) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(204), "204 No Content");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

// The title is taken from og:title, then twitter:title, then the title element; description and
// image come from og then twitter. Blank values are skipped and a plain description meta is
// ignored. Bytes that are not valid UTF-8 come back as U+FFFD (EF BF BD).
TEST_F(LinkPreviewTest, ReadsOpenGraphThenTwitterThenTheTitle) {
  struct Case {
    const char* name;
    std::string page;
    LinkPreview expected;
  };
  const Case cases[] = {
      {"open graph first",
       R"(<head><meta name="twitter:title" content="T"><meta property="og:title" content=" OG &amp; co ">
          <meta property="og:description" content="D"><meta name="twitter:description" content="TD">
          <meta property="og:image" content="/img/a.png"><title>Page</title></head>)",
       {"pages.test", "OG & co", "D", "/img/a.png"}},
      {"blank open graph falls to twitter; plain description is not read",
       R"(<meta property="og:title" content="  "><meta name="twitter:title" content="Tw">
          <meta name="description" content="plain"><meta name="twitter:image" content="i.png">)",
       {"pages.test", "Tw", std::nullopt, "i.png"}},
      {"title element last", "<title> Just a title </title>", {"pages.test", "Just a title", std::nullopt, std::nullopt}},
      {"nothing to show", "<p>hello</p>", {"pages.test", std::nullopt, std::nullopt, std::nullopt}},
      {"bytes of another character set", "<title>caf\xe9 \xff</title>",
       {"pages.test", "caf\xEF\xBF\xBD \xEF\xBF\xBD", std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.answer("/page", html(c.page));
    auto got = preview(url("WWW.Pages.TEST", "/page"));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.expected);
  }
  // The last request shows what a preview sends: GET with the preview user agent and Accept:
  // text/html.
  auto request = server_.requests().back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.header("user-agent"), PREVIEW_USER_AGENT);
  EXPECT_EQ(request.header("accept"), "text/html");
}

// Only "text/html" with a parameter and application/xhtml+xml are read. Upper-case TEXT/HTML,
// text/plain, an empty value and a missing header all leave the title empty, so the type match is
// case-sensitive.
TEST_F(LinkPreviewTest, OnlyHtmlIsReadAndOtherBodiesAreLeftUnread) {
  // Every answer but the pages promises more body than it sends: reading it would fail.
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool read;
  };
  const Case cases[] = {
      {{{"Content-Type", "text/html; charset=utf-8"}}, true},
      {{{"Content-Type", "application/xhtml+xml"}}, true},
      {{{"Content-Type", "TEXT/HTML"}}, false},
      {{{"Content-Type", "text/plain"}}, false},
      {{{"Content-Type", ""}}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "(none)" : c.headers[0].second);
    ScriptedAnswer answer{200, c.headers, "<title>T</title>"};
    // Declaring 100000 bytes but sending fewer makes any read of the body fail, so a successful
    // result proves the body was skipped.
    if (!c.read) answer.declared_length = 100000;
    server_.answer("/page", answer);
    auto got = preview(url("pages.test", "/page"));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->title, c.read ? std::optional<std::string>("T") : std::nullopt);
  }
  // The same broken-off body on a page that is read is an error, and no partial record.
  ScriptedAnswer broken = html("<title>T</title>");
  broken.declared_length = 100000;
  server_.answer("/page", broken);
  auto got = preview(url("pages.test", "/page"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("link_preview: ")) << got.error();
}

// The padding makes og:title start 10 bytes before the limit (head.size() plus padding equals
// limit minus 10) and end after it. The test expects that tag to be missed, so twitter:title
// "early" wins over the title element and og:description is never seen.
TEST_F(LinkPreviewTest, ReadsNoMoreThanTheBodyLimit) {
  const std::string head = R"(<meta name="twitter:title" content="early"><title>Title</title>)";
  std::string page = head + std::string(PREVIEW_BODY_LIMIT - head.size() - 10, ' ');
  page += R"(<meta property="og:title" content="late">)";  // starts inside the limit, ends after it
  page += R"(<meta property="og:description" content="late">)";
  // Grows the page to 600000 bytes, past the 524288 that may be read.
  page.resize(600000, ' ');
  server_.answer("/big", html(page));
  auto got = preview(url("pages.test", "/big"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->title, "early");
  EXPECT_EQ(got->description, std::nullopt);
}

// Every hop is resolved again (4 lookups for 4 requests) and judged by allow. A relative Location
// resolves against the current URL: "deep/er/../page?x=1" from /next becomes /deep/page?x=1. The
// domain stays pages.test, from the first link, even though the page came from other.test.
TEST_F(LinkPreviewTest, RedirectsAreFollowedByHandWithEveryCheckAgain) {
  const std::string other = url("other.test", "/landing");
  server_.answer("/start", redirect(302, "/next"));
  server_.answer("/next", redirect(301, "deep/er/../page?x=1"));
  server_.answer("/deep/page", redirect(307, other));
  server_.answer("/landing", html("<title>Landed</title>"));
  auto got = preview(url("www.pages.test", "/start"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (LinkPreview{"pages.test", "Landed", std::nullopt, std::nullopt}));
  std::vector<std::string> targets;
  for (const auto& r : server_.requests()) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/start", "/next", "/deep/page?x=1", "/landing"}));
  EXPECT_EQ(lookups_, 4);
}

// From /a/b/c, "../d" resolves against /a/b/ and gives /a/d.
TEST_F(LinkPreviewTest, RedirectRelativeToTheUrlThatGaveIt) {
  server_.answer("/a/b/c", redirect(303, "../d"));
  server_.answer("/a/d", html("<title>D</title>"));
  auto got = preview(url("pages.test", "/a/b/c"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->title, "D");
}

// Each case uses its own server, so its request count starts at zero and shows how many fetches
// were made. An empty Location points back to the same URL, giving 6 requests (1 plus 5 redirects)
// before "too many redirects". A Location that does not parse, including one with a non-ASCII
// byte, counts as missing. Other non-200 codes fail with their status text even when the body is
// HTML.
TEST_F(LinkPreviewTest, RedirectFailures) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::string error;
    std::size_t requests;
  };
  const Case cases[] = {
      {"empty Location asks again, six times at most", redirect(302, ""), "link_preview: too many redirects", 6},
      {"304 without Location", redirect(304, std::nullopt), "link_preview: redirect without a location", 1},
      {"Location that is no URL", redirect(302, "http://exa mple.com:99999/"),
       "link_preview: redirect without a location", 1},
      {"Location with a byte beyond ASCII", redirect(302, "/caf\xc3\xa9"), "link_preview: redirect without a location",
       1},
      {"redirect to another scheme", redirect(302, "ftp://pages.test/file"), "link_preview: only http and https", 1},
      {"redirect to a private address", redirect(302, "http://10.0.0.1/admin"),
       "link_preview: refused non-public address 10.0.0.1", 1},
      {"redirect to a name of a private address", redirect(302, "http://private.test/"),
       "link_preview: refused non-public address 192.168.1.20", 1},
      {"redirect to the loopback by number", redirect(302, "http://2130706433:1/"),
       "link_preview: refused non-public address 127.0.0.1", 1},
      {"no content", {204, {}, ""}, "link_preview: HTTP 204 No Content", 1},
      {"not found", {404, {{"Content-Type", "text/html"}}, "<title>x</title>"}, "link_preview: HTTP 404 Not Found", 1},
      {"a code without a phrase", {599, {}, ""}, "link_preview: HTTP 599 <unknown status code>", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    server.answer("/", c.answer);
    auto got = link_preview("http://pages.test:" + std::to_string(server.port()) + "/", options_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(server.request_count(), c.requests);
  }
}

// After five redirects the sixth answer is still examined: its missing Location gives that error
// rather than "too many redirects", with 6 requests made.
TEST_F(LinkPreviewTest, TheSixthRedirectsLocationIsStillTested) {
  for (int i = 0; i < 5; ++i) server_.answer("/" + std::to_string(i), redirect(302, "/" + std::to_string(i + 1)));
  server_.answer("/5", redirect(302, std::nullopt));
  auto got = preview(url("pages.test", "/0"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "link_preview: redirect without a location");
  EXPECT_EQ(server_.request_count(), 6u);
}

TEST_F(LinkPreviewTest, RefusedBeforeAnyConnection) {
  // The real resolver and guard: numbers in every form the URL parser reads, and names.
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:" + std::to_string(server_.port()) + "/", "127.0.0.1"},
      {"http://2130706433/", "127.0.0.1"},
      {"http://0x7f.0.0.1/", "127.0.0.1"},
      {"http://127.1/", "127.0.0.1"},
      {"http://0/", "0.0.0.0"},
      {"http://[::1]/", "::1"},
      {"https://[::ffff:10.0.0.1]/", "::ffff:10.0.0.1"},
      {"http://[64:ff9b::a9fe:a9fe]/", "64:ff9b::a9fe:a9fe"},
      {"http://[2002:c0a8:101::1]/", "2002:c0a8:101::1"},
      {"http://[fec0::1]/", "fec0::1"},
      {"http://169.254.169.254/latest/meta-data/", "169.254.169.254"},
      {"http://100.64.0.1/", "100.64.0.1"},
      {"http://198.18.0.1/", "198.18.0.1"},
      {"http://192.0.0.8/", "192.0.0.8"},
  };
  for (const auto& [link, address] : cases) {
    auto got = link_preview(link);
    ASSERT_FALSE(got) << link;
    EXPECT_EQ(got.error(), "link_preview: refused non-public address " + address) << link;
  }
  // localhost may resolve to either family first, so either loopback address is accepted.
  auto local = link_preview("http://localhost:" + std::to_string(server_.port()) + "/");
  ASSERT_FALSE(local);
  EXPECT_TRUE(local.error() == "link_preview: refused non-public address 127.0.0.1" ||
              local.error() == "link_preview: refused non-public address ::1")
      << local.error();
  // A name with one public and one private address is refused as a whole.
  auto mixed = preview("http://mixed.test/");
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error(), "link_preview: refused non-public address 10.0.0.5");
  EXPECT_EQ(server_.request_count(), 0u);
}

// These inputs fail on parsing or on their scheme, each with its own error text.
TEST_F(LinkPreviewTest, InputsThatAreNoWebPage) {
  const std::pair<const char*, const char*> cases[] = {
      {"example.com/page", "link_preview: relative URL without a base"},
      {"http://exa mple.com/", "link_preview: invalid URL"},
      {"ftp://example.com/", "link_preview: only http and https"},
      {"file:///etc/passwd", "link_preview: only http and https"},
      {"mailto:someone@example.com", "link_preview: only http and https"},
  };
  for (const auto& [link, error] : cases) {
    auto got = link_preview(link);
    ASSERT_FALSE(got) << link;
    EXPECT_EQ(got.error(), error) << link;
  }
  // The resolver returns an empty list here, which gives "host did not resolve" rather than a
  // resolver error.
  hosts_["empty.test"] = {};
  auto empty = preview("http://empty.test/");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "link_preview: host did not resolve");
  // A label longer than 63 characters fails inside the resolver, before any query leaves.
  auto unresolvable = link_preview("http://" + std::string(64, 'a') + ".invalid/");
  ASSERT_FALSE(unresolvable);
  EXPECT_TRUE(unresolvable.error().starts_with("link_preview: ")) << unresolvable.error();
  EXPECT_NE(unresolvable.error(), "link_preview: host did not resolve");
}

// An internationalised name is looked up, pinned, sent and answered in its ASCII form.
TEST_F(LinkPreviewTest, AnInternationalisedHostIsFetchedByItsAsciiName) {
  // The table is keyed only by the ASCII form, so a successful fetch shows that the name was
  // converted before lookup. The Host header carries that ASCII name plus the port.
  hosts_["www.xn--bcher-kva.test"] = {"127.0.0.1"};
  server_.answer("/page", html("<title>B</title>"));
  auto got = preview(url("WWW.BÜCHER.test", "/page"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (LinkPreview{"xn--bcher-kva.test", "B", std::nullopt, std::nullopt}));
  EXPECT_EQ(server_.requests().back().header("host"), "www.xn--bcher-kva.test:" + std::to_string(server_.port()));

  // The guard judges what the ASCII name resolves to.
  hosts_["xn--bcher-kva.example"] = {"10.9.8.7"};
  auto refused = preview("http://bücher.example/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "link_preview: refused non-public address 10.9.8.7");

  // A name no conversion takes is no URL: refused before any lookup.
  const int looked_up = lookups_;
  // The host fails name conversion: lookups_ is unchanged, and the request count is still 1 from
  // the first fetch.
  auto invalid = preview("http://b%FFcher.example/");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "link_preview: invalid international domain name");
  EXPECT_EQ(lookups_, looked_up);
  EXPECT_EQ(server_.request_count(), 1u);
}

// The answer stalls and release() is called only after the preview returns, so the 300 ms timeout
// alone must end the call with a "timed out" error well under 5 s.
TEST_F(LinkPreviewTest, AStalledServerMeetsTheTimeout) {
  options_.timeout = 300ms;
  server_.answer("/slow", ScriptedAnswer{200, {{"Content-Type", "text/html"}}, "<title>late</title>", 0ms, true});
  const auto start = std::chrono::steady_clock::now();
  auto got = preview(url("pages.test", "/slow"));
  const auto took = std::chrono::steady_clock::now() - start;
  server_.release();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("link_preview: ")) << got.error();
  EXPECT_NE(got.error().find("timed out"), std::string::npos) << got.error();
  EXPECT_LT(took, 5s);
}

}  // namespace
}  // namespace workers::link_preview
