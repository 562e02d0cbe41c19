/*
 * Serves the icon images linked into the program as spans over their PNG bytes, picks one image of
 * a group by size, and decodes it to RGBA with libpng's simplified API, while encode_png turns
 * RGBA back into PNG bytes. application_icon_group and tray_icon_png only hand out views of the
 * linked data, which load_window_icon then reads, and each libpng image struct is freed by a scope
 * guard on every return after it is set up.
 */
#include "config/window_icon.h"

#include <png.h>

#include <string>

namespace workers::config {

namespace {

// Frees libpng's read or write state on every return path once the struct is set up, the failure
// returns included.
struct ImageGuard {
  png_image* image;
  ~ImageGuard() { png_image_free(image); }
};

}  // namespace

// The icon images are assembled into the program (window_icons.S, written by CMake).
extern "C" {
#define WORKERS_ICON(n) extern const uint8_t workers_icon_##n[]; extern const uint64_t workers_icon_##n##_size;
WORKERS_ICON(16)
WORKERS_ICON(24)
WORKERS_ICON(32)
WORKERS_ICON(48)
WORKERS_ICON(64)
WORKERS_ICON(256)
#undef WORKERS_ICON
extern const uint8_t workers_tray_icon[];
extern const uint64_t workers_tray_icon_size;
}

std::span<const uint8_t> tray_icon_png() { return {workers_tray_icon, std::size_t(workers_tray_icon_size)}; }

std::span<const IconImage> application_icon_group() {
  // Built once on first call; its spans point at the linked bytes, so the span returned stays
  // valid for the whole run.
  static const IconImage group[] = {
#define WORKERS_ICON(n) {n, {workers_icon_##n, std::size_t(workers_icon_##n##_size)}},
      WORKERS_ICON(16) WORKERS_ICON(24) WORKERS_ICON(32) WORKERS_ICON(48) WORKERS_ICON(64) WORKERS_ICON(256)
#undef WORKERS_ICON
  };
  return group;
}

Result<Image> load_window_icon(std::span<const IconImage> group, int requested) {
  if (requested <= 0) requested = kFallbackIconSize;
  // The smallest image at least as large as asked for, else the largest there is.
  const IconImage* chosen = nullptr;
  const IconImage* largest = nullptr;
  for (const auto& candidate : group) {
    if (candidate.png.empty()) continue;
    if (!largest || candidate.size > largest->size) largest = &candidate;
    // Asking for 40 from 16 to 256 picks 48; asking for 300 picks nothing here, so the fallback
    // below takes 256. Entries with no bytes are skipped in both searches.
    if (candidate.size >= uint32_t(requested) && (!chosen || candidate.size < chosen->size)) chosen = &candidate;
  }
  if (!chosen) chosen = largest;
  // Reached only when the group is empty or every entry has no bytes.
  if (!chosen) return fail("the icon resource holds no image");

  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  ImageGuard guard{&png};
  if (!png_image_begin_read_from_memory(&png, chosen->png.data(), chosen->png.size()))
    return fail(std::string("unreadable icon image: ") + png.message);
  // Set after reading the header, so the finishing read converts to 8-bit RGBA and the buffer size
  // below counts four bytes a pixel.
  png.format = PNG_FORMAT_RGBA;
  Image image;
  image.width = png.width;
  image.height = png.height;
  // The 4096 cap bounds the buffer at 4096 x 4096 x 4 = 67,108,864 bytes.
  if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096)
    return fail("icon image of unexpected size");
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr))
    return fail(std::string("unreadable icon image: ") + png.message);
  return image;
}

Result<std::vector<uint8_t>> encode_png(const Image& image) {
  // The buffer must be exactly width x height x 4 bytes, e.g. 4096 bytes for 32 x 32.
  if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t(image.width) * image.height * 4)
    return fail("not an RGBA image");
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  ImageGuard guard{&png};
  png_alloc_size_t size = 0;
  // With no buffer this call only measures the encoded size into `size`; the second call writes
  // into a buffer of that size, and the resize trims it to what was written.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr))
    return fail(std::string("cannot encode the icon: ") + png.message);
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr))
    return fail(std::string("cannot encode the icon: ") + png.message);
  out.resize(size);
  return out;
}

}  // namespace workers::config
