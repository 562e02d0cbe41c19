// The page scan reads whatever a remote server sends: it must neither crash nor read past
// the page, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link_preview/head_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto head = workers::link_preview::parse_head(text);
  for (const char* key : {"og:title", "twitter:title", "og:description", "og:image"}) {
    (void)workers::link_preview::meta_value(head, key);
  }
  (void)workers::link_preview::decode_entities(text);
  (void)workers::link_preview::trim_white_space(text);
  return 0;
}
