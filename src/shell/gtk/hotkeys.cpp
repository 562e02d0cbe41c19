// Global shortcuts: passive key grabs on the X root window, watched through a GDK event filter.
// Xlib's headers first: x11.h then takes back the `Status` name they define as a macro.
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "shell/gtk/x11.h"

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/platform.h"
#include "shell/hotkeys.h"

namespace workers::shell::gtk {

namespace {

struct KeyName {
  const char* name;
  int evdev;  // Linux input key code; 0 where Linux has none
};

// Physical keys in the order of the UI Events KeyboardEvent code list, with the Linux
// input code of each. X numbers keys by the input code plus 8.
constexpr std::array<KeyName, 132> kKeys = {{
    {"Backquote", 41},     {"Backslash", 43},       {"BracketLeft", 26},   {"BracketRight", 27},
    {"Comma", 51},         {"Digit0", 11},          {"Digit1", 2},         {"Digit2", 3},
    {"Digit3", 4},         {"Digit4", 5},           {"Digit5", 6},         {"Digit6", 7},
    {"Digit7", 8},         {"Digit8", 9},           {"Digit9", 10},        {"Equal", 13},
    {"IntlBackslash", 86}, {"IntlRo", 89},          {"IntlYen", 124},      {"KeyA", 30},
    {"KeyB", 48},          {"KeyC", 46},            {"KeyD", 32},          {"KeyE", 18},
    {"KeyF", 33},          {"KeyG", 34},            {"KeyH", 35},          {"KeyI", 23},
    {"KeyJ", 36},          {"KeyK", 37},            {"KeyL", 38},          {"KeyM", 50},
    {"KeyN", 49},          {"KeyO", 24},            {"KeyP", 25},          {"KeyQ", 16},
    {"KeyR", 19},          {"KeyS", 31},            {"KeyT", 20},          {"KeyU", 22},
    {"KeyV", 47},          {"KeyW", 17},            {"KeyX", 45},          {"KeyY", 21},
    {"KeyZ", 44},          {"Minus", 12},           {"Period", 52},        {"Quote", 40},
    {"Semicolon", 39},     {"Slash", 53},           {"AltLeft", 56},       {"AltRight", 100},
    {"Backspace", 14},     {"CapsLock", 58},        {"ContextMenu", 127},  {"ControlLeft", 29},
    {"ControlRight", 97},  {"Enter", 28},           {"MetaLeft", 125},     {"MetaRight", 126},
    {"ShiftLeft", 42},     {"ShiftRight", 54},      {"Space", 57},         {"Tab", 15},
    {"Convert", 92},       {"KanaMode", 93},        {"Lang1", 122},        {"Lang2", 123},
    {"Lang3", 90},         {"Lang4", 91},           {"Lang5", 85},         {"NonConvert", 94},
    {"Delete", 111},       {"End", 107},            {"Help", 138},         {"Home", 102},
    {"Insert", 110},       {"PageDown", 109},       {"PageUp", 104},       {"ArrowDown", 108},
    {"ArrowLeft", 105},    {"ArrowRight", 106},     {"ArrowUp", 103},      {"NumLock", 69},
    {"Numpad0", 82},       {"Numpad1", 79},         {"Numpad2", 80},       {"Numpad3", 81},
    {"Numpad4", 75},       {"Numpad5", 76},         {"Numpad6", 77},       {"Numpad7", 71},
    {"Numpad8", 72},       {"Numpad9", 73},         {"NumpadAdd", 78},     {"NumpadBackspace", 0},
    {"NumpadClear", 0},    {"NumpadClearEntry", 0}, {"NumpadComma", 121},  {"NumpadDecimal", 83},
    {"NumpadDivide", 98},  {"NumpadEnter", 96},     {"NumpadEqual", 117},  {"NumpadHash", 0},
    {"NumpadMemoryAdd", 0}, {"NumpadMemoryClear", 0}, {"NumpadMemoryRecall", 0}, {"NumpadMemoryStore", 0},
    {"NumpadMemorySubtract", 0}, {"NumpadMultiply", 55}, {"NumpadParenLeft", 179}, {"NumpadParenRight", 180},
    {"NumpadStar", 0},     {"NumpadSubtract", 74},  {"Escape", 1},         {"F1", 59},
    {"F2", 60},            {"F3", 61},              {"F4", 62},            {"F5", 63},
    {"F6", 64},            {"F7", 65},              {"F8", 66},            {"F9", 67},
    {"F10", 68},           {"F11", 87},             {"F12", 88},           {"Fn", 0},
    {"FnLock", 0},         {"PrintScreen", 99},     {"ScrollLock", 70},    {"Pause", 119},
}};

constexpr int kEvdevToX = 8;
constexpr uint32_t kKnownModifiers = modifier::kAlt | modifier::kControl | modifier::kShift | modifier::kSuper;

std::string describe(const KeyCombination& c) {
  std::string text;
  if (c.modifiers & modifier::kControl) text += "Ctrl+";
  if (c.modifiers & modifier::kAlt) text += "Alt+";
  if (c.modifiers & modifier::kShift) text += "Shift+";
  if (c.modifiers & modifier::kSuper) text += "Super+";
  return text + (c.key < kKeys.size() ? kKeys[c.key].name : "key " + std::to_string(c.key));
}

unsigned x_modifiers(uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & modifier::kControl) mask |= ControlMask;
  if (modifiers & modifier::kShift) mask |= ShiftMask;
  if (modifiers & modifier::kAlt) mask |= Mod1Mask;
  if (modifiers & modifier::kSuper) mask |= Mod4Mask;
  return mask;
}

}  // namespace

class GtkHotkeys final : public Hotkeys {
 public:
  explicit GtkHotkeys(Shell& shell) : Hotkeys(shell) {}

  ~GtkHotkeys() override {
    if (!display_) return;
    gdk_window_remove_filter(root_window_, on_root_event, this);
    for (const auto& [id, grab] : grabs_) ungrab(grab);
  }

  // Whether a focus change to a grab comes from one of our own grabs taking effect. Another
  // program's grab (its menu opening) is a real focus change.
  bool own_grab_taking_effect() {
    // Our grab's activation sends the focus change first and the key press right after it,
    // in one go: once synced, the press is in the queue when the grab is ours.
    return display_ && !grabs_.empty() && own_press_queued();
  }

 protected:
  Status grab_impl(const KeyCombination& combination) override {
    if (auto s = open_display(); !s.ok()) return s;
    if (grabs_.count(combination.id)) return {};
    if (combination.modifiers & ~kKnownModifiers) return fail("unsupported modifiers in " + describe(combination));
    if (combination.key >= kKeys.size() || kKeys[combination.key].evdev == 0)
      return fail("no key on this desktop for " + describe(combination));
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    int code = kKeys[combination.key].evdev + kEvdevToX;
    if (code < min_code || code > max_code) return fail("no key on this desktop for " + describe(combination));

    Grab grab{combination, static_cast<KeyCode>(code), x_modifiers(combination.modifiers)};
    // Another client's grab of any variant is refused with BadAccess, reported asynchronously:
    // the trap syncs and answers the first error.
    gdk_x11_display_error_trap_push(gdk_display_);
    for (unsigned mods : variants(grab.mods))
      XGrabKey(display_, grab.keycode, mods, root_, False, GrabModeAsync, GrabModeAsync);
    int error = gdk_x11_display_error_trap_pop(gdk_display_);
    if (error != 0) {
      // Releases the variants this call did get: none stays grabbed.
      ungrab(grab);
      if (error == BadAccess) return fail(describe(combination) + " is already taken by another program");
      return fail("cannot grab " + describe(combination) + " (X error " + std::to_string(error) + ")");
    }
    grabs_.emplace(combination.id, grab);
    return {};
  }

  Status ungrab_impl(const KeyCombination& combination) override {
    auto it = grabs_.find(combination.id);
    if (it == grabs_.end()) return {};
    ungrab(it->second);
    grabs_.erase(it);
    return {};
  }

 private:
  struct Grab {
    KeyCombination combination;
    KeyCode keycode = 0;
    unsigned mods = 0;
  };

  Status open_display() {
    if (display_) return {};
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return fail("global shortcuts need an X11 display");
    gdk_display_ = display;
    display_ = gdk_x11_display_get_xdisplay(display);
    root_ = DefaultRootWindow(display_);
    root_window_ = gdk_get_default_root_window();
    // A held key repeats as presses alone, without a release between them.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    numlock_mask_ = XkbKeysymToModifiers(display_, XK_Num_Lock);
    if (numlock_mask_ == 0) numlock_mask_ = Mod2Mask;
    gdk_window_add_filter(root_window_, on_root_event, this);
    return {};
  }

  // The combination with and without CapsLock and NumLock, which X counts as modifiers too.
  std::set<unsigned> variants(unsigned mods) const {
    return {mods, mods | LockMask, mods | numlock_mask_, mods | LockMask | numlock_mask_};
  }

  unsigned relevant_modifiers() const {
    return (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask) & ~(LockMask | numlock_mask_);
  }

  const Grab* grab_for_press(const XKeyEvent& key) const {
    if (key.type != KeyPress || key.window != root_) return nullptr;
    for (const auto& [id, grab] : grabs_)
      if (grab.keycode == key.keycode && (key.state & relevant_modifiers()) == grab.mods) return &grab;
    return nullptr;
  }

  bool own_press_queued() {
    XSync(display_, False);
    struct Scan {
      const GtkHotkeys* self;
      bool found;
    } scan{this, false};
    XEvent unused;
    // The predicate only looks: it never takes an event out of the queue.
    XCheckIfEvent(
        display_, &unused,
        [](Display*, XEvent* event, XPointer arg) -> Bool {
          auto* s = reinterpret_cast<Scan*>(arg);
          if (s->self->grab_for_press(event->xkey)) s->found = true;
          return False;
        },
        reinterpret_cast<XPointer>(&scan));
    return scan.found;
  }

  void ungrab(const Grab& grab) {
    gdk_x11_display_error_trap_push(gdk_display_);
    for (unsigned mods : variants(grab.mods)) XUngrabKey(display_, grab.keycode, mods, root_);
    // Synced: the keys are free for other programs by the time this returns.
    XSync(display_, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_);
  }

  static GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkHotkeys*>(data);
    auto* event = static_cast<XEvent*>(native);
    if ((event->type != KeyPress && event->type != KeyRelease) || event->xkey.window != self->root_)
      return GDK_FILTER_CONTINUE;
    // Matched first, reported after: a handler may register or unregister combinations.
    std::vector<std::pair<uint32_t, bool>> seen;  // id, pressed
    for (const auto& [id, grab] : self->grabs_) {
      if (grab.keycode != event->xkey.keycode) continue;
      if (event->type == KeyPress) {
        // Repeats of a held key arrive as further presses; the facility keeps one per hold.
        if ((event->xkey.state & self->relevant_modifiers()) == grab.mods) seen.emplace_back(id, true);
      } else if (self->is_held(id)) {
        // The modifiers may have been let go first: a release is matched by its key alone.
        seen.emplace_back(id, false);
      }
    }
    // Delivered here, in the order X reports events.
    auto& shell = static_cast<GtkShell&>(self->shell());
    for (const auto& [id, pressed] : seen)
      shell.guarded([&, id = id, pressed = pressed] { pressed ? self->key_down(id) : self->key_up(id); });
    return seen.empty() ? GDK_FILTER_CONTINUE : GDK_FILTER_REMOVE;
  }

  GdkDisplay* gdk_display_ = nullptr;
  Display* display_ = nullptr;
  Window root_ = 0;
  GdkWindow* root_window_ = nullptr;
  unsigned numlock_mask_ = Mod2Mask;
  std::map<uint32_t, Grab> grabs_;
};

WORKERS_FACILITY("gtk", Hotkeys, GtkHotkeys);

bool own_grab_taking_effect(GtkShell& shell) {
  return static_cast<GtkHotkeys&>(hotkeys(shell)).own_grab_taking_effect();
}

}  // namespace workers::shell::gtk
