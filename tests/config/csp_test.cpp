/*
 * Pins the content security policy the configuration produces and the per-document composition
 * that adds hash sources. production_policy and development_policy build an ordered list of named
 * directives from a set of outside hosts. policy_text joins that list into header text, and
 * parse_policy reads it back to the same list. compose_document_policy takes configured text plus
 * hash entries and extends only the directives that directive_extendable allows.
 */
#include "config/csp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/app_config.h"

namespace workers::config {
namespace {

// Eight test hosts, each distinct, so every one can be traced into the directives where it
// appears.
const OutsideHosts kHosts{"maker.test",  "ingest.crash.test", "auth.test",      "pay.test",
                          "media.test",  "blob.store.test",   "fonts.css.test", "fonts.files.test"};

using Sources = std::vector<std::string>;

// Equality here checks both the order of directives and the order of sources within each
// directive.
TEST(Csp, ProductionPolicyHasItsTenDirectivesInOrder) {
  const CspPolicy p = production_policy(kHosts);
  const CspPolicy expected = {
      {"default-src",
       {"'self'", "'unsafe-inline'", "data:", "blob:", "ipc:", "workers-app:", "asset:", "ipc://localhost",
        "workers-app://localhost", "http://127.0.0.1:18751", "ws://127.0.0.1:18751", "https://*.ingest.crash.test",
        "https://*.maker.test", "wss://*.maker.test", "https://*.auth.test", "wss://*.auth.test", "https://*.pay.test",
        "wss://*.media.test", "https://*.media.test", "https://blob.store.test", "https://fonts.css.test",
        "https://fonts.files.test"}},
      {"script-src", {"'self'", "workers-app://localhost", "workers-app:", "ipc:", "https://*.pay.test"}},
      {"style-src", {"'self'", "'unsafe-inline'", "https://fonts.css.test"}},
      {"font-src", {"'self'", "data:", "https://fonts.files.test"}},
      {"img-src", {"'self'", "data:", "blob:", "https:", "asset:", "workers-app:", "http://127.0.0.1:18751"}},
      {"media-src", {"'self'", "data:", "blob:", "https:", "http://127.0.0.1:18751"}},
      {"frame-src", {"'self'", "http://localhost:*", "http://127.0.0.1:*", "https:"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"form-action", {"'self'"}},
  };
  EXPECT_EQ(p, expected);
}

// Besides the dev-server and loopback origins, the development default-src leaves out the
// crash-ingest wildcard and the blob-store host that production allows. Its script-src gains
// 'unsafe-inline', 'unsafe-eval' and the dev server ahead of the production sources.
TEST(Csp, DevelopmentPolicyDiffersOnlyInDefaultAndScriptSources) {
  const CspPolicy dev = development_policy(kHosts);
  const CspPolicy prod = production_policy(kHosts);
  ASSERT_EQ(dev.size(), 10u);
  for (std::size_t i = 0; i < dev.size(); ++i) EXPECT_EQ(dev[i].name, prod[i].name);
  EXPECT_EQ(dev[0].sources,
            (Sources{"'self'", "'unsafe-inline'", "data:", "blob:", "ipc:", "workers-app:", "asset:", "ipc://localhost",
                     "workers-app://localhost", "http://localhost:5174", "ws://localhost:5174", "http://localhost:8000",
                     "ws://localhost:8000", "http://127.0.0.1:18751", "ws://127.0.0.1:18751", "http://127.0.0.1:54321",
                     "ws://127.0.0.1:54321", "https://*.maker.test", "wss://*.maker.test", "https://*.auth.test",
                     "wss://*.auth.test", "https://*.pay.test", "wss://*.media.test", "https://*.media.test",
                     "https://fonts.css.test", "https://fonts.files.test"}));
  EXPECT_EQ(dev[1].sources, (Sources{"'self'", "'unsafe-inline'", "'unsafe-eval'", "http://localhost:5174",
                                     "workers-app://localhost", "workers-app:", "ipc:", "https://*.pay.test"}));
  // Every directive from the third on must match production exactly, sources included.
  for (std::size_t i = 2; i < dev.size(); ++i) EXPECT_EQ(dev[i], prod[i]) << dev[i].name;
}

TEST(Csp, PolicyTextIsDirectivesJoinedBySemicolonAndSpace) {
  const std::string text = policy_text(production_policy(kHosts));
  EXPECT_TRUE(text.starts_with("default-src 'self' 'unsafe-inline' data: blob:"));
  EXPECT_TRUE(text.ends_with("; base-uri 'self'; form-action 'self'"));
  EXPECT_EQ(text.find(";;"), std::string::npos);
  // Reading the text back gives the same list, so joining loses no source and adds no empty
  // directive.
  EXPECT_EQ(parse_policy(text), production_policy(kHosts));
  // The configuration carries exactly the policies built from the configured hosts.
  const AppConfig config = make_app_config();
  EXPECT_EQ(config.csp, policy_text(production_policy(configured_hosts())));
  EXPECT_EQ(config.dev_csp, policy_text(development_policy(configured_hosts())));
  // style-src is the only directive that composition leaves exactly as configured.
  EXPECT_EQ(config.csp_untouched_directives, std::vector<std::string>{"style-src"});
}

// Leading and trailing spaces, a doubled semicolon and a trailing semicolon produce no empty
// directive. Runs of spaces between sources collapse to single separators.
TEST(Csp, ParsingTrimsAndSkipsEmptyParts) {
  EXPECT_EQ(parse_policy("  default-src 'self'  ;; img-src  data: ;"),
            (CspPolicy{{"default-src", {"'self'"}}, {"img-src", {"data:"}}}));
  EXPECT_TRUE(parse_policy("").empty());
}

TEST(Csp, ComposingAppendsScriptHashesAndLeavesStylesAlone) {
  const std::vector<std::string> untouched = {"style-src"};
  const std::string csp = policy_text(production_policy(kHosts));
  const std::vector<CspHashEntry> hashes = {{CspHashKind::Script, "'sha256-b'"},
                                            {CspHashKind::Script, "'sha256-a'"},
                                            {CspHashKind::Script, "'sha256-b'"},
                                            {CspHashKind::Style, "'sha256-style'"}};
  // The style hash is dropped because style-src is in the untouched list. The script hashes land
  // at the end of script-src, which already holds 'self', so no second 'self' is added.
  const CspPolicy served = parse_policy(compose_document_policy(csp, untouched, hashes));
  CspPolicy expected = production_policy(kHosts);
  // Hashes follow the configured sources in the order given, duplicates included.
  for (const char* h : {"'sha256-b'", "'sha256-a'", "'sha256-b'"}) expected[1].sources.push_back(h);
  EXPECT_EQ(served, expected);

  // Without hashes the policy goes out as configured.
  EXPECT_EQ(compose_document_policy(csp, untouched, {}), csp);
}

TEST(Csp, ComposingAddsSelfAndAScriptDirectiveWhenMissing) {
  const std::vector<std::string> untouched = {"style-src"};
  const std::vector<CspHashEntry> hashes = {{CspHashKind::Script, "'sha256-x'"}};
  // With no script-src, the composer appends one made of 'self' and the hashes after the existing
  // directives. With a script-src that lacks 'self', it adds 'self' ahead of the hashes.
  EXPECT_EQ(compose_document_policy("default-src 'none'", untouched, hashes),
            "default-src 'none'; script-src 'self' 'sha256-x'");
  EXPECT_EQ(compose_document_policy("script-src https://cdn.test", untouched, hashes),
            "script-src https://cdn.test 'self' 'sha256-x'");
  // A style hash reaches style-src only when nothing forbids it.
  const std::vector<CspHashEntry> style = {{CspHashKind::Style, "'sha256-s'"}};
  // The style hash is ignored while style-src is untouched. With an empty untouched list it is
  // added after 'self', just as a script hash would be.
  EXPECT_EQ(compose_document_policy("style-src 'unsafe-inline'", untouched, style), "style-src 'unsafe-inline'");
  EXPECT_EQ(compose_document_policy("style-src 'unsafe-inline'", {}, style),
            "style-src 'unsafe-inline' 'self' 'sha256-s'");
  EXPECT_FALSE(directive_extendable("style-src", untouched));
  EXPECT_TRUE(directive_extendable("script-src", untouched));
  EXPECT_TRUE(directive_extendable("Style-src", untouched));  // compared byte for byte
}

}  // namespace
}  // namespace workers::config
