// The real program's main window, driven through WebDriver: the embedded interface loads
// under the production content-security policy.
#include <gtest/gtest.h>

#include "support.h"
#include "webdriver.h"

namespace gtk_test {
namespace {

TEST(ProgramPolicy, MainWindowLoadsTheEmbeddedInterfaceUnderTheProductionPolicy) {
  TempDir dir;
  Xvfb x;
  WebDriverSession session(PROGRAM_PATH, {}, session_env(dir, x.display()));
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.switch_to("main")) << session.error();

  EXPECT_EQ(session.execute("return location.href"), "workers-app://localhost/index.html");
  // The interface started: it tells which window it is. It renders once the start-up has
  // resolved its settings (bounded by the page's own 3 s limit), so wait for it.
  Json label = session.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const started = Date.now();
    const poll = () => {
      const line = document.getElementById('window-label');
      if (line || Date.now() - started > 10000) return done(line ? line.textContent : null);
      setTimeout(poll, 50);
    };
    poll();
  )JS");
  EXPECT_EQ(label, "main window") << session.error();

  Json result = session.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const out = { violations: [] };
    document.addEventListener('securitypolicyviolation', e => out.violations.push(e.effectiveDirective + ' ' + e.blockedURI));
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true';
    document.head.appendChild(inline);
    out.inline = window.__inlineRan === true;
    try { out.eval = window.eval('1 + 1') === 2; } catch (e) { out.eval = false; }
    const probe = url => fetch(url).then(() => 'answered', () => 'failed');
    Promise.all([probe('http://127.0.0.1:18751/'), probe('http://127.0.0.1:18799/')]).then(results => {
      out.backend = results[0];
      out.other = results[1];
      setTimeout(() => done(out), 200);
    });
  )JS");
  ASSERT_TRUE(result.is_object()) << session.error();
  EXPECT_EQ(result["inline"], false) << "inline script is refused";
  EXPECT_EQ(result["eval"], false) << "eval is refused";
  std::string violations = result["violations"].dump();
  EXPECT_EQ(violations.find("18751"), std::string::npos) << "the local backend may be reached: " << violations;
  EXPECT_NE(violations.find("connect-src http://127.0.0.1:18799"), std::string::npos) << violations;
}

// The hidden palette runs the same interface: it knows its role from its route and is
// see-through from the start, so its own rounded surface is all that shows.
TEST(ProgramPolicy, PaletteKnowsItsRoleAndHasATransparentPage) {
  TempDir dir;
  Xvfb x;
  WebDriverSession session(PROGRAM_PATH, {}, session_env(dir, x.display()));
  ASSERT_TRUE(session.started()) << session.error();
  ASSERT_TRUE(session.switch_to("palette")) << session.error();
  Json seen = session.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const started = Date.now();
    const poll = () => {
      const root = document.documentElement;
      if (root.dataset.windowRole || Date.now() - started > 10000)
        return done({ role: root.dataset.windowRole || null, transparent: root.classList.contains('transparent-window'),
                      background: getComputedStyle(document.body).backgroundColor });
      setTimeout(poll, 50);
    };
    poll();
  )JS");
  ASSERT_TRUE(seen.is_object()) << session.error();
  EXPECT_EQ(seen["role"], "palette");
  EXPECT_EQ(seen["transparent"], true);
  EXPECT_EQ(seen["background"], "rgba(0, 0, 0, 0)");
}

}  // namespace
}  // namespace gtk_test
