// The types the file opener refuses to open, checked against this machine's shared MIME
// database and against what the desktop's own detection makes of real files.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "shell/gtk/opener_types.h"

namespace {

namespace fs = std::filesystem;
namespace g = workers::shell::gtk;

// A type the database does not know (a misspelling, an alias) matches nothing and so
// refuses nothing: each name must be one the database registers.
TEST(RevealedTypes, AreTypesThisMachinesMimeDatabaseRegisters) {
  std::set<std::string> registered;
  GList* types = g_content_types_get_registered();
  for (GList* at = types; at; at = at->next) registered.insert(static_cast<const char*>(at->data));
  g_list_free_full(types, g_free);
  ASSERT_GT(registered.size(), 500u) << "no shared MIME database on this machine";

  const std::size_t known_everywhere = g::kRevealedTypes.size() - g::kNewerDatabaseTypes;
  for (std::size_t i = 0; i < g::kRevealedTypes.size(); ++i) {
    const std::string type = g::kRevealedTypes[i];
    if (i < known_everywhere) {
      EXPECT_TRUE(registered.count(type)) << type << " is not a type this machine's database registers";
    }
    EXPECT_TRUE(g::is_revealed_type(type)) << type;
  }
  for (const std::string type : g::kRevealedExactTypes) {
    EXPECT_TRUE(registered.count(type)) << type << " is not a type this machine's database registers";
    EXPECT_TRUE(g::is_revealed_type(type)) << type;
  }
  EXPECT_TRUE(g::is_revealed_type("text/xml")) << "an alias is the type it stands for";
}

// What the desktop's detection calls a page, a picture that runs script or an installer is
// refused whatever the name says; what it calls harmless is not.
TEST(RevealedTypes, FollowTheDesktopsDetectionNotTheName) {
  std::string pattern = (fs::temp_directory_path() / "workers-types-XXXXXX").string();
  const fs::path dir = mkdtemp(pattern.data());
  const std::string html = "<!DOCTYPE html>\n<html><body><script>alert(1)</script></body></html>\n";
  const std::string xhtml =
      "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body/></html>\n";
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>\n";
  const std::string deb = "!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n";
  const std::string rpm("\xED\xAB\xEE\xDB\x03\x00\x00\x01", 8);
  // XML documents whose script a browser runs, and kinds of XML whose script it did not run.
  const std::string script = "<h:script xmlns:h=\"http://www.w3.org/1999/xhtml\">alert(1)</h:script>";
  const std::string xml = "<?xml version=\"1.0\"?>\n<report>" + script + "</report>\n";
  const std::string rss = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel>" + script + "</channel></rss>\n";
  const std::string atom =
      "<?xml version=\"1.0\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">" + script + "</feed>\n";
  const std::string xslt = "<?xml version=\"1.0\"?>\n<xsl:stylesheet version=\"1.0\" "
                           "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">" + script + "</xsl:stylesheet>\n";
  const std::string mathml =
      "<?xml version=\"1.0\"?>\n<math xmlns=\"http://www.w3.org/1998/Math/MathML\">" + script + "</math>\n";
  const std::string gpx = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">" +
                          script + "</gpx>\n";
  const std::string mht = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b\"\r\n\r\n--b\r\n"
                          "Content-Type: text/html\r\n\r\n<script>alert(1)</script>\r\n--b--\r\n";
  struct Case {
    const char* name;
    std::string content;
    bool revealed;
  };
  const Case cases[] = {
      {"page", html, true},           {"page.dat", html, true},     {"index.htm", "x", true},
      {"doc", xhtml, true},           {"doc.xhtml", "x", true},     {"picture", svg, true},
      {"picture.svgz", "x", true},    {"tool", deb, true},          {"tool.deb", "x", true},
      {"package", rpm, true},         {"package.rpm", "x", true},   {"app.flatpakref", "x", true},
      {"app.flatpak", "x", true},     {"app.flatpakrepo", "x", true}, {"app.snap", "x", true},
      {"run", "#!/bin/sh\necho hi\n", true},
      {"report.xml", xml, true},      {"report", xml, true},        {"data.xml", "x", true},
      {"feed.rss", rss, true},        {"feed", rss, true},          {"feed.atom", atom, true},
      {"atom-feed", atom, true},      {"style.xsl", xslt, true},    {"style.xslt", "x", true},
      {"style", xslt, true},
      // Kinds of XML known by their extension, whose script was not run: they stay openable.
      {"formula.mml", mathml, false}, {"track.gpx", gpx, false},    {"page.mht", mht, false},
      // Opened as plain text by the desktop, so no script runs, whatever is inside.
      {"page.txt", html, false},      {"notes", "just some words\n", false},
      {"report.pdf", "%PDF-1.4\n", false}, {"photo.png", "\x89PNG\r\n\x1A\n", false},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / c.name, std::ios::binary) << c.content;
    const std::string type = g::desktop_content_type(dir / c.name);
    EXPECT_FALSE(type.empty()) << c.name;
    EXPECT_EQ(g::is_revealed_type(type), c.revealed) << c.name << " is " << type;
  }
  EXPECT_FALSE(g::is_revealed_type(g::desktop_content_type(dir / "missing")));
  fs::remove_all(dir);
}

}  // namespace
