// The metadata scan over the pages a preview may meet, malformed ones included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_preview/head_scan.h"

namespace workers::link_preview {
namespace {

using Metas = std::vector<MetaEntry>;

TEST(HeadScan, MetaTags) {
  struct Case {
    const char* page;
    Metas metas;
  };
  const Case cases[] = {
      {"<META PROPERTY='OG:Title' CONTENT='Fish &amp; Chips'>", {{"og:title", "Fish & Chips"}}},
      {R"(<meta property="og:image" content="https://x.test/a.png"><meta name='description' content='d'>)",
       {{"og:image", "https://x.test/a.png"}, {"description", "d"}}},
      // An unquoted property falls back to a quoted name; neither, or no quoted content: nothing.
      {"<meta property=og:title name=\"twitter:title\" content=\"T\">", {{"twitter:title", "T"}}},
      {"<meta content=\"x\"><meta property=\"a\" content=x><meta property=\"b\">", {}},
      // data-name is not name: the character before it is no white space.
      {"<meta data-name=\"n\" content=\"c\">", {}},
      // An empty property still counts, and name is not consulted.
      {"<meta property=\"\" name=\"n\" content=\"c\">", {{"", "c"}}},
      // A name inside another attribute's value is found all the same.
      {"<meta content=\"a name='b'\">", {{"b", "a name='b'"}}},
      // A ">" inside a quoted value ends the tag, leaving the quote open.
      {"<meta content=\"a > b\" property=\"og:title\">", {}},
      // Tags whose name merely begins with meta, in comments, anywhere: all read.
      {"<body><!-- <metadata name=\"k\" content=\"v\"> --></body>", {{"k", "v"}}},
      // White space around "=" and before the quote is skipped, also a no-break space.
      {"<meta\xc2\xa0property =\t'p' content= \"v\">", {{"p", "v"}}},
      // The key keeps its references undecoded; a tag without ">" runs to the end.
      {"<meta name=\"a&amp;b\" content=\"&lt;x&gt;\"", {{"a&amp;b", "<x>"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(parse_head(c.page).metas, c.metas);
  }
}

TEST(HeadScan, Title) {
  struct Case {
    const char* page;
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {"<title>\n  Fish &amp; Chips \n</title>", "Fish & Chips"},
      {"<TITLE lang=en>A  b\nc</Title>", "A  b\nc"},
      {"<title> </title>", std::nullopt},
      // Trimmed before decoding: a referenced space survives.
      {"<title>&nbsp;x</title>", " x"},
      {"<title>open", std::nullopt},
      {"<title", std::nullopt},
      // Only the first title element counts, even when it is empty.
      {"<title></title><title>second</title>", std::nullopt},
      {"<title>\xe3\x80\x80wide\xe3\x80\x80</title>", "wide"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(parse_head(c.page).title, c.title);
  }
}

TEST(HeadScan, CharacterReferences) {
  const std::pair<const char*, std::string> cases[] = {
      {"&#65;&#x41;&#X41;&#+65;", "AAAA"},
      {"&#00000065;", "A"},       // 9 bytes between "&" and ";"
      {"&#000000065;", "&#000000065;"},  // 10: too far
      {"&#-65; &#xD800; &#1114112; &copy; &#4294967296;", "&#-65; &#xD800; &#1114112; &copy; &#4294967296;"},
      {"&#0;", std::string("\0", 1)},
      {"&#x1F600;", "\xf0\x9f\x98\x80"},
      {"&amp;lt;", "&lt;"},
      {"&&lt;", "&<"},
      {"AT&T; x", "AT&T; x"},
      {"&AMP;&Nbsp;&QUOT;&apos;", "& \"'"},
      {"tail &", "tail &"},
      {"&#x;&#;", "&#x;&#;"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(decode_entities(input), expected);
  }
}

TEST(HeadScan, MetaValueSkipsBlankEntries) {
  PageHead head = parse_head(
      "<meta property=\"og:title\" content=\"  \"><meta property=\"og:title\" content=\" Hello \">"
      "<meta property=\"OG:DESCRIPTION\" content=\"d\">");
  EXPECT_EQ(meta_value(head, "og:title"), "Hello");
  EXPECT_EQ(meta_value(head, "og:description"), "d");
  EXPECT_EQ(meta_value(head, "OG:DESCRIPTION"), std::nullopt);
  EXPECT_EQ(meta_value(head, "twitter:title"), std::nullopt);
}

TEST(HeadScan, AttributeValueReadsOnlyQuotedValues) {
  struct Case {
    const char* tag;
    const char* attribute;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"<meta content=\"Mixed Case\">", "content", "Mixed Case"},
      {"<meta content='a \"q\"'>", "content", "a \"q\""},
      // An unquoted value ends the search: no later occurrence is tried.
      {"<meta content=x content=\"y\">", "content", std::nullopt},
      {"<meta content=", "content", std::nullopt},
      {"<meta content=\"open", "content", std::nullopt},
      {"content=\"at the start\"", "content", std::nullopt},
      {"<meta contents=\"no\" content=\"yes\">", "content", "yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    std::string lowered(c.tag);
    for (char& ch : lowered) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    EXPECT_EQ(attribute_value(c.tag, lowered, c.attribute), c.value);
  }
}

}  // namespace
}  // namespace workers::link_preview
