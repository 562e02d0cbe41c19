// The callback test against a plain restatement of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "auth_refresh/oauth_listener.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view query(reinterpret_cast<const char*>(data), size);
  bool expected = false;
  std::size_t start = 0;
  // Every '&'-separated piece, empty ones included, is checked: "a=1&code=x" counts as a callback,
  // "xcode=1" does not.
  for (;;) {
    std::size_t end = query.find('&', start);
    std::string_view piece = query.substr(start, end == std::string_view::npos ? query.npos : end - start);
    if (piece.starts_with("code=") || piece.starts_with("error=")) expected = true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Any disagreement with the function under test aborts, which the fuzzer reports as a crash.
  if (workers::auth_refresh::is_oauth_callback_query(query) != expected) std::abort();
  return 0;
}
