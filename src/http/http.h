// One small HTTP client for the program's own outgoing requests, on libcurl. It speaks
// http and https only, never raises signals, always has a connect and a total timeout,
// never follows a redirect and never sends a header line that could be split in two.
// Guarded fetches can pin the addresses a host may resolve to and refuse every other
// address when a socket is opened.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/result.h"

namespace workers::http {

struct Timeouts {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds total{30000};
};

// The addresses `host`:`port` resolves to for one request, in place of a name lookup.
struct PinnedHost {
  std::string host;
  uint16_t port = 0;
  std::vector<std::string> addresses;  // IP literals
};

struct Response;

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent in this order. A name or value holding CR, LF or NUL is refused before anything is sent.
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::optional<std::string> body = std::nullopt;
  Timeouts timeouts = {};
  std::string user_agent = {};  // empty: the program's default
  // Ignore the proxy settings of the environment.
  bool no_proxy = false;
  std::vector<PinnedHost> pinned = {};
  // Consulted for every socket the request opens; false refuses the address.
  std::function<bool(const sockaddr* address, socklen_t length)> allow_address = {};
  // At most this many body bytes are kept; the rest ends the transfer, which then
  // counts as truncated, not failed.
  std::size_t max_body_bytes = std::numeric_limits<std::size_t>::max();
  // When set, body bytes go here as they arrive instead of into Response::body;
  // answering false stops the transfer (truncated, not failed).
  std::function<bool(std::string_view chunk)> on_chunk = {};
  // Called once the final answer's status and headers are in, before any of its body;
  // answering false ends the transfer there (truncated, not failed), the body unread.
  std::function<bool(const Response& head)> on_headers = {};
  // A PEM file of the only certificate authorities trusted for this request; empty: the
  // system's. Tests fill it with a certificate trusted by nothing else.
  std::string ca_file = {};
};

struct Response {
  long status = 0;
  // Lower-case name -> the first value received under that name.
  std::map<std::string, std::string> headers;
  std::string body;
  bool truncated = false;
  // The first value of a header; names compare without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

inline constexpr const char* kHeaderRefused = "a header holds a line break or a NUL and was not sent";

// Blocks until the answer's body has arrived (or a timeout, or the cap). Fails with the
// client's error text, which never quotes a header value or the request body. On a
// failure, `answered` (when given) tells whether a status line had arrived first, that
// is, whether the request went out and only the answer's reading failed.
Result<Response> perform(const Request& request, bool* answered = nullptr);

// The bytes as UTF-8 text with each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Whether the bytes are well-formed UTF-8 throughout.
bool valid_utf8(std::string_view text);

}  // namespace workers::http
