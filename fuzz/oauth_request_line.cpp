// Bytes a browser (or anything else) sends the sign-in listener: the request line is cut
// as the listener cuts it, judged, and a served one must hold up to what is delivered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth_refresh/oauth_listener.h"

using namespace workers::auth_refresh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto lf = bytes.find('\n');
  std::string_view line = lf == std::string_view::npos ? bytes : bytes.substr(0, lf + 1);
  if (line.size() > OAUTH_MAX_REQUEST_LINE) return 0;  // the listener closes such a connection unanswered
  auto callback = oauth_callback_from_request_line(line);
  if (!callback) return 0;
  // What is delivered is a callback query taken verbatim from the line, with no white space in it.
  if (!is_oauth_callback_query(callback->query)) std::abort();
  if (line.find("/callback?" + callback->query) == std::string_view::npos) std::abort();
  if (callback->query.find_first_of(" \t\r\n\v\f") != std::string::npos) std::abort();
  std::string answer = oauth_callback_answer(callback->failed);
  std::string page = oauth_callback_page(callback->failed);
  if (answer.size() < page.size() || answer.compare(answer.size() - page.size(), page.size(), page) != 0) std::abort();
  if (page.size() != (callback->failed ? 387u : 390u)) std::abort();
  return 0;
}
