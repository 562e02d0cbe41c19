// The labels of the program's four windows: how the shell, the capability set's windows
// and the command bodies know them.
#pragma once

namespace workers::windows {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kPaletteLabel = "palette";
inline constexpr const char* kFloatingLabel = "floating";
inline constexpr const char* kFloatingChatLabel = "floating-chat";

inline constexpr const char* kWindowLabels[] = {kMainLabel, kPaletteLabel, kFloatingLabel, kFloatingChatLabel};

}  // namespace workers::windows
