// One global shortcut: modifier flags, a physical key and the identifier the hotkey
// facility keys its registry by.
#pragma once

#include <cstdint>

namespace workers::shell {

namespace modifier {
inline constexpr uint32_t kAlt = 0x0001;
inline constexpr uint32_t kControl = 0x0008;
inline constexpr uint32_t kMeta = 0x0040;  // stored as kSuper
inline constexpr uint32_t kShift = 0x0200;
inline constexpr uint32_t kSuper = 0x2000;
}  // namespace modifier

// Physical keys, numbered by their position in the UI Events KeyboardEvent code list.
namespace key {
inline constexpr uint8_t kBackquote = 0;
inline constexpr uint8_t kBackslash = 1;
inline constexpr uint8_t kKeyA = 19;
inline constexpr uint8_t kKeyM = 31;
inline constexpr uint8_t kKeyW = 41;
inline constexpr uint8_t kSpace = 62;
inline constexpr uint8_t kEscape = 114;
}  // namespace key

struct KeyCombination {
  uint32_t modifiers = 0;
  uint8_t key = 0;
  uint32_t id = 0;

  static constexpr KeyCombination make(uint32_t mods, uint8_t code) {
    if (mods & modifier::kMeta) mods = (mods & ~modifier::kMeta) | modifier::kSuper;
    return KeyCombination{mods, code, (mods << 16) | code};
  }
  bool operator==(const KeyCombination&) const = default;
};

}  // namespace workers::shell
