// What a huge paste into a conversation's box costs window main, beside the same paste into a
// plain text box of the same size in the same page: the signed-in program against the
// stand-in services (as the stories drive it), the channel "Launch plans" open in window main
// and, in the dock's conversation window, another conversation (or with --dock-same, the same
// one). The text goes on the clipboard of the program's X server and the user's Ctrl+V pastes
// it, in each box in turn.
// For each paste: how long window main could not run its timers (every stretch of more than
// 50 ms, summed) from the key until the page had been quiet for 3 s, which takes in the
// draft's being kept and shared after the paste. The windows share one web process, so the
// other window's work stops main too. The engine's own time for a paste varies by a third
// from one paste to the next: medians of --runs rounds (default 5) and their ratio.
// --bytes N pastes N bytes (default 1,000,000). Needs Xvfb, xdotool and WebKitWebDriver, and
// the loopback port of the sign-in callback (run it in a network namespace of its own).
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "product.h"

namespace {

using e2e::Json;
using workers::testing::StandInServices;
using namespace std::chrono_literals;

// Window main's page notes every stretch of more than 50 ms in which its timers could not run.
constexpr const char* kWatch = R"JS(
  if (!window.__stopped) {
    window.__stopped = { last: performance.now(), total: 0, quietSince: performance.now() };
    setInterval(() => {
      const now = performance.now(), s = window.__stopped;
      if (now - s.last > 50) { s.total += now - s.last; s.quietSince = now; }
      s.last = now;
    }, 10);
  }
  window.__stopped.total = 0;
)JS";

// A plain text box in the conversation's box's place, styled as it is (the same rules match
// it), with nothing listening to it; the conversation's box is hidden meanwhile.
constexpr const char* kPlainBox = R"JS(
  const box = document.querySelector('.conversation-composer textarea');
  const plain = document.createElement('textarea');
  plain.id = 'plain-box';
  plain.rows = 2;
  box.after(plain);
  box.style.display = 'none';
  return true;
)JS";

constexpr const char* kNoPlainBox = R"JS(
  document.getElementById('plain-box')?.remove();
  document.querySelector('.conversation-composer textarea').style.display = '';
)JS";

std::string text_of_size(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 100);
  for (int line = 1; text.size() < bytes; ++line)
    text += "Line " + std::to_string(line) + ": lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do.\n";
  text.resize(bytes);
  return text;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

class Bench {
 public:
  explicit Bench(e2e::Product& p) : p_(p) {}

  std::nullopt_t fail(const std::string& why) const {
    std::fprintf(stderr, "%s\n", why.c_str());
    return std::nullopt;
  }

  void xdotool(const std::string& args) { gtk_test::run("DISPLAY=" + p_.display() + " xdotool " + args); }

  // Clicks into the element of window main, pastes, and answers how long main was stopped.
  std::optional<double> paste_into(const std::string& selector, std::size_t length) {
    auto& d = p_.driver();
    if (!d.switch_to("main")) return std::nullopt;
    const Json at = d.execute("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                              " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]",
                              {selector});
    const auto main = e2e::main_window_on(p_.display());
    if (!at.is_array() || !main) return std::nullopt;
    // The keys go to window main: the dock's conversation window took the keyboard as it opened.
    xdotool("windowfocus --sync " + std::to_string(main->id) + " mousemove " + std::to_string(main->x + at[0].get<int>()) +
            " " + std::to_string(main->y + at[1].get<int>()) + " click 1");
    if (!p_.wait_for("main", "document.activeElement === document.querySelector(" + Json(selector).dump() + ")"))
      return fail("the click did not reach " + selector);
    d.execute(kWatch);
    xdotool("key ctrl+v");
    const std::string pasted = "document.querySelector(" + Json(selector).dump() + ").value.length === " + std::to_string(length);
    if (!p_.wait_for("main", pasted, 600s)) return fail("the paste did not reach " + selector);
    if (!p_.wait_for("main", "performance.now() - window.__stopped.quietSince > 3000", 600s)) return fail("main never settled");
    const Json total = d.execute("return window.__stopped.total");
    return total.is_number() ? std::optional(total.get<double>()) : std::nullopt;
  }

  // Empties the box as the user would (all selected, deleted) and waits for the page to settle.
  bool empty(const std::string& selector) {
    xdotool("key ctrl+a Delete");
    return p_.wait_for("main", "document.querySelector(" + Json(selector).dump() + ").value === ''", 600s) &&
           p_.wait_for("main", "performance.now() - window.__stopped.quietSince > 3000", 600s);
  }

 private:
  e2e::Product& p_;
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t bytes = 1'000'000;
  int runs = 5;
  bool dock_same = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--bytes" && i + 1 < argc) bytes = std::stoul(argv[++i]);
    else if (arg == "--runs" && i + 1 < argc) runs = std::stoi(argv[++i]);
    else if (arg == "--dock-same") dock_same = true;
    else {
      std::fprintf(stderr, "usage: %s [--bytes N] [--runs N] [--dock-same]\n", argv[0]);
      return 2;
    }
  }

  e2e::Product p;
  if (auto why = p.unavailable()) {
    std::fprintf(stderr, "cannot run here: %s\n", why->c_str());
    return 1;
  }
  if (!p.start() || !p.sign_in()) {
    std::fprintf(stderr, "the program did not come up signed in: %s\n", p.error().c_str());
    return 1;
  }
  const std::string org = StandInServices::kWorkspaceId;
  const std::string shown_in_dock = dock_same ? StandInServices::kLaunchPlansId : StandInServices::kCharlesId;
  const Json panel = {{"userId", p.services().user().id}, {"orgId", org}, {"workerId", nullptr}, {"channelId", shown_in_dock}};
  if (p.invoke("set_floating_enabled", {{"enabled", true}}) != Json({{"ok", nullptr}}) ||
      p.invoke("set_floating_panel", {{"panel", panel}, {"toggle", false}, {"expectedRevision", nullptr}}) !=
          Json({{"ok", nullptr}}) ||
      !p.wait_for("floating-chat", "document.querySelector('.conversation-composer textarea')")) {
    std::fprintf(stderr, "the dock's conversation window did not open\n");
    return 1;
  }
  auto& d = p.driver();
  if (!p.wait_for("main", "document.querySelector('button.place-link')") || !d.switch_to("main")) return 1;
  d.execute("[...document.querySelectorAll('button.place-link')].find((b) => b.textContent.includes('Launch plans')).click()");
  if (!p.wait_for("main", "document.querySelector('.conversation-composer textarea')")) {
    std::fprintf(stderr, "the conversation did not open in window main\n");
    return 1;
  }

  const std::string text = text_of_size(bytes);
  e2e::CopiedText clipboard(p.display(), text);
  if (!clipboard.ok()) {
    std::fprintf(stderr, "the clipboard could not be taken\n");
    return 1;
  }
  Bench bench(p);
  std::vector<double> plain, box;
  // Each round pastes into both; which goes first alternates, so neither gains from the other.
  const auto plain_paste = [&]() -> std::optional<double> {
    d.switch_to("main");
    if (d.execute(kPlainBox) != true) return bench.fail("no plain box: " + d.error());
    auto ms = bench.paste_into("#plain-box", text.size());
    d.execute(kNoPlainBox);
    p.wait_for("main", "performance.now() - window.__stopped.quietSince > 1000", 600s);
    return ms;
  };
  const auto box_paste = [&]() -> std::optional<double> {
    auto ms = bench.paste_into(".conversation-composer textarea", text.size());
    if (!ms || !bench.empty(".conversation-composer textarea")) return std::nullopt;
    return ms;
  };
  for (int round = 0; round < runs; ++round) {
    std::optional<double> plain_ms, box_ms;
    if (round % 2 == 0) {
      plain_ms = plain_paste();
      if (plain_ms) box_ms = box_paste();
    } else {
      box_ms = box_paste();
      if (box_ms) plain_ms = plain_paste();
    }
    if (!plain_ms || !box_ms) {
      std::fprintf(stderr, "round %d did not finish\n", round + 1);
      return 1;
    }
    std::printf("round %d: plain box %.0f ms, message box %.0f ms\n", round + 1, *plain_ms, *box_ms);
    std::fflush(stdout);
    plain.push_back(*plain_ms);
    box.push_back(*box_ms);
  }
  const double ratio = median(plain) > 0 ? median(box) / median(plain) : 0;
  std::printf("pasting %zu bytes, window main stopped (median of %d, load average %s):\n"
              "  plain text box  %8.0f ms\n  message box     %8.0f ms\n  ratio           %8.2f\n",
              text.size(), runs, bench::load_average().c_str(), median(plain), median(box), ratio);
  return 0;
}
