// The program's default window icon, carried inside the program as PNG images of
// several sizes and loaded at start-up at the size the desktop asks for.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "runtime/result.h"

namespace workers::config {

// RGBA pixels, four bytes a pixel, rows from the top.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  bool operator==(const Image&) const = default;
};

// One square image of the icon resource.
struct IconImage {
  uint32_t size = 0;
  std::span<const uint8_t> png;
};

// The icon resource built into the program: 16, 24, 32, 48, 64 and 256 pixels.
std::span<const IconImage> application_icon_group();

// The tray's own 32 x 32 RGBA image, as PNG.
std::span<const uint8_t> tray_icon_png();

// The size loaded when the desktop reports no standard icon size.
inline constexpr int kFallbackIconSize = 32;

// Loads the image of `group` that fits `requested` (a value of zero or less
// means kFallbackIconSize): the exact size, else the next larger, else the largest.
Result<Image> load_window_icon(std::span<const IconImage> group, int requested);

Result<std::vector<uint8_t>> encode_png(const Image& image);

}  // namespace workers::config
