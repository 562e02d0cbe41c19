/*
 * Checks how the application context is built from the embedded asset table and an icon group, and
 * how it is handed to the shell. generated_context is called more than once to show it gives equal
 * records. load_window_icon picks one image from the group by requested size, and a group that
 * cannot be decoded leaves the icon out with a single warning line. shell_context then takes a
 * shared pointer to the finished context and exposes the identity, schemes, serving, permission
 * check and open filter built from it.
 */
#include "config/context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/origins.h"
#include "test_table.h"

namespace workers::config {
namespace {

// A version needs exactly three numeric parts with no leading zeros. A pre-release or build suffix
// must be non-empty and contain no empty dot-separated identifier. A sign, a fourth part or
// trailing whitespace is refused.
TEST(SemVer, ParsesAndRefuses) {
  auto v = SemVer::parse("5.9.156");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (SemVer{5, 9, 156, "", ""}));
  EXPECT_EQ(v->core_text(), "5.9.156");
  auto full = SemVer::parse("1.2.3-beta.1+build.7");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (SemVer{1, 2, 3, "beta.1", "build.7"}));
  for (const char* bad : {"", "5", "5.9", "5.9.", "05.9.1", "5.9.1-", "5.9.1+", "5.9.1-a..b", "a.b.c", "5.9.1.2",
                          "-1.2.3", "5.9.156 "}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
}

// Two builds from the same table must agree field for field, so nothing in the record may vary
// between starts. The identity values and the count of allowed capabilities pin what the
// configuration yields.
TEST(Context, IsTheSameRecordOnEveryStart) {
  const AppContext a = generated_context(fixture_asset_table());
  const AppContext b = generated_context(fixture_asset_table());
  EXPECT_EQ(a.config.csp, b.config.csp);
  EXPECT_EQ(a.config.plugin_settings, b.config.plugin_settings);
  EXPECT_EQ(a.default_window_icon, b.default_window_icon);
  EXPECT_EQ(a.package_identity.name, "Tavix");
  EXPECT_EQ(a.package_identity.version, (SemVer{5, 9, 156, "", ""}));
  EXPECT_EQ(a.package_identity.authors.size(), 18u);
  EXPECT_EQ(a.package_identity.description, "Tavix \u2014 your AI team, on your desktop");
  EXPECT_EQ(a.package_identity.package_name, "desktop");
  EXPECT_FALSE(a.app_icon);
  EXPECT_FALSE(a.tray_icon);
  EXPECT_FALSE(a.global_api_scripts);
  EXPECT_EQ(a.authority->capabilities().allowed.size(), 119u);
  EXPECT_EQ(a.assets->get("/index.html"), b.assets->get("/index.html"));
}

TEST(Context, LoadsTheWindowIconAtTheStandardSize) {
  struct Case {
    int requested;
    uint32_t size;
  };
  // No reported size means 32; otherwise the exact image, the next larger, or the largest.
  for (const Case& c : {Case{0, 32}, Case{-5, 32}, Case{16, 16}, Case{40, 48}, Case{64, 64}, Case{100, 256},
                        Case{1024, 256}}) {
    // 40 lies between 32 and 48, so 48 is chosen. 100 is above 64, so the next larger size, 256,
    // is taken. 1024 is above every size, so the largest, 256, is used. Zero and negative requests
    // fall back to 32.
    auto icon = load_window_icon(application_icon_group(), c.requested);
    ASSERT_TRUE(icon) << icon.error();
    EXPECT_EQ(icon->width, c.size) << c.requested;
    EXPECT_EQ(icon->height, c.size);
    // Each pixel is four bytes, so a 48-pixel icon holds 48 * 48 * 4 = 9216 bytes.
    EXPECT_EQ(icon->rgba.size(), std::size_t(c.size) * c.size * 4);
  }
  // Passing 48 as the reported size makes the context carry the 48-pixel image instead of the
  // 32-pixel default.
  const AppContext context = generated_context(fixture_asset_table(), application_icon_group(), 48);
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->width, 48u);
  // The mark is drawn on a transparent field: the corners keep their alpha.
  EXPECT_EQ(context.default_window_icon->rgba[3], 0);
}

TEST(Context, ABadIconIsWarnedAboutAndLeftOut) {
  const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
  // Half of a real image has a valid start but lacks its data. This is a different failure from
  // the junk bytes and from the empty group.
  std::vector<uint8_t> truncated(application_icon_group()[2].png.begin(), application_icon_group()[2].png.end());
  truncated.resize(truncated.size() / 2);
  for (std::vector<IconImage> group :
       {std::vector<IconImage>{}, std::vector<IconImage>{{32, junk}}, std::vector<IconImage>{{32, truncated}}}) {
    ::testing::internal::CaptureStderr();
    // shell_context below takes a shared pointer to a const context, hence make_shared rather than
    // a plain value.
    const auto context = std::make_shared<const AppContext>(generated_context(fixture_asset_table(), group));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(context->default_window_icon);
    EXPECT_TRUE(err.starts_with(
        "[workers] failed to load the default window icon from the application icon resource: "))
        << err;
    // Each of the three bad groups must produce exactly one warning line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    // The rest is built as usual, and the shell keeps the platform's default icon.
    EXPECT_EQ(context->package_identity.name, "Tavix");
    EXPECT_TRUE(shell_context(context).window_icon_png.empty());
  }
}

TEST(ShellContext, GivesTheShellWhatItIsBuiltFrom) {
  const auto context = std::make_shared<const AppContext>(generated_context(fixture_asset_table()));
  const shell::ShellContext shell = shell_context(context);
  EXPECT_EQ(shell.identifier, "com.tavix.workers");
  EXPECT_EQ(shell.product_name, "Tavix");
  EXPECT_EQ(shell.version, "5.9.156");
  EXPECT_EQ(shell.app_scheme, "workers-app");
  EXPECT_EQ(shell.ipc_scheme, "ipc");
  EXPECT_EQ(shell.app_origin(), kAppOrigin);
  EXPECT_EQ(shell.dev_url, "http://localhost:5174/");
  EXPECT_EQ(shell.deep_link_schemes, std::vector<std::string>{"workers"});

  // The icon goes over as a PNG of the loaded image.
  ASSERT_GT(shell.window_icon_png.size(), 8u);
  EXPECT_EQ(std::string(shell.window_icon_png.begin(), shell.window_icon_png.begin() + 8), "\x89PNG\r\n\x1A\n");
  // Decoding the shell's bytes at a requested 32 must give back the context's icon exactly, so the
  // PNG encoding loses no pixel.
  auto round_trip = load_window_icon(std::vector<IconImage>{{32, shell.window_icon_png}}, 32);
  ASSERT_TRUE(round_trip);
  EXPECT_EQ(*round_trip, *context->default_window_icon);

  const auto page = shell.serve({"workers-app://localhost/index.html#/palette", "GET", {}});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_TRUE(page.headers.contains("Content-Security-Policy"));

  // For the app origin in the floating window only restart passes, and exit is refused. A foreign
  // origin is refused even for a version query.
  EXPECT_TRUE(shell.authority({"plugin:process|restart", kAppOrigin, "floating", true}).ok());
  EXPECT_FALSE(shell.authority({"plugin:process|exit", kAppOrigin, "floating", true}).ok());
  EXPECT_FALSE(shell.authority({"get_app_version", "https://evil.test", "main", false}).ok());

  EXPECT_TRUE(shell.open_allowed("https://example.test"));
  EXPECT_FALSE(shell.open_allowed("file:///etc/passwd"));
}

}  // namespace
}  // namespace workers::config
