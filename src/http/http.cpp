/*
 * Runs one blocking libcurl transfer per call to perform. Header lines and body chunks flow
 * through on_header and on_body, which share a Transfer holding the request, the response being
 * built and whether a status line has been seen. open_socket checks each address against the
 * request's filter before any socket exists. A callback that returns 0 stops curl with a write
 * error, which perform turns back into success when the response was marked truncated. The two
 * UTF-8 helpers share one decoder that checks the lead byte and the allowed range of the second
 * byte.
 */
#include "http/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace workers::http {

namespace {

// The WORKERS_VERSION literal is joined to the prefix at compile time.
constexpr const char* kDefaultUserAgent = "workers-desktop/" WORKERS_VERSION;

// Deleters let unique_ptr free the handle and the lists on every early return from perform.
struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The explicit length 3 keeps the NUL in the set; a plain "\r\n\0" literal would turn into a view
// that stops before the NUL.
bool splits_a_line(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// easy is kept here so that the header callback can ask curl for the status code.
struct Transfer {
  const Request* request;
  Response response;
  bool saw_status = false;
  CURL* easy = nullptr;
};

// Curl calls this once per header line, including status lines and the blank line that ends a
// block; answering fewer bytes than given aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // The blank line ends a header block; an interim (1xx) answer's block is not the answer's.
  if (line.empty() && transfer->saw_status && transfer->request->on_headers) {
    // The status comes from curl, not from the line, and 1xx blocks (status below 200) never reach
    // on_headers.
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      transfer->response.status = status;
      if (!transfer->request->on_headers(transfer->response)) {
        transfer->response.truncated = true;
        return 0;
      }
    }
    return size * count;
  }
  // A new status line (after a 100 Continue, say) starts a new header block.
  if (line.rfind("HTTP/", 0) == 0) {
    transfer->saw_status = true;
    // Cleared so that headers of an interim answer do not mix with the final answer's.
    transfer->response.headers.clear();
    return size * count;
  }
  auto colon = line.find(':');
  // Lines with no colon, or with an empty name, are skipped.
  if (colon == std::string_view::npos || colon == 0) return size * count;
  std::string name = lower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // emplace leaves an existing key untouched, so a repeated header keeps its first value.
  transfer->response.headers.emplace(std::move(name), std::string(value));
  return size * count;
}

// With a 10-byte cap, 8 bytes already kept and a 5-byte chunk, room is 2: two bytes are appended,
// truncated is set and 0 stops the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const Request& request = *transfer->request;
  Response& response = transfer->response;
  std::string_view chunk(data, size * count);
  // Counted through the body kept or handed on so far.
  std::size_t taken = request.on_chunk ? 0 : response.body.size();
  // The min keeps the subtraction from wrapping if taken ever exceeds the cap.
  std::size_t room = request.max_body_bytes - std::min(request.max_body_bytes, taken);
  bool over = chunk.size() > room;
  if (over) chunk = chunk.substr(0, room);
  if (request.on_chunk) {
    // A chunk cut down to nothing is not handed to on_chunk.
    if (!chunk.empty() && !request.on_chunk(chunk)) {
      response.truncated = true;
      return 0;
    }
  } else {
    response.body.append(chunk);
  }
  if (over) {
    response.truncated = true;
    // Curl reports CURLE_WRITE_ERROR for this, which perform maps back to success.
    return 0;  // ends the transfer
  }
  return size * count;
}

// Every connection attempt passes here, so pinned and looked-up addresses alike meet
// allow_address; CURL_SOCKET_BAD fails that attempt, and SOCK_CLOEXEC keeps child processes from
// inheriting the socket.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* request = static_cast<const Request*>(user);
  if (request->allow_address && !request->allow_address(&address->addr, address->addrlen)) return CURL_SOCKET_BAD;
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// call_once makes the process-wide curl initialisation run once, even when requests start on
// several threads.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Curl's detailed message is preferred; the generic text for the code is used when the buffer
// stayed empty.
std::string error_text(CURLcode code, const char* buffer) {
  if (buffer[0] != '\0') return buffer;
  return curl_easy_strerror(code);
}

}  // namespace

// The name is lowered to match keys that on_header stored in lower case.
std::optional<std::string> Response::header(std::string_view name) const {
  auto found = headers.find(lower(name));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

Result<Response> perform(const Request& request, bool* answered) {
  // Reset first, so every validation failure below leaves it false.
  if (answered) *answered = false;
  for (const auto& [name, value] : request.headers) {
    // A colon in a name would move part of the name into the value; an empty name is refused too.
    if (splits_a_line(name) || splits_a_line(value) || name.find(':') != std::string::npos || name.empty())
      return fail(kHeaderRefused);
  }
  if (splits_a_line(request.method) || request.method.empty()) return fail("the request method is not a token");
  global_init();
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return fail("could not create an HTTP client");
  CURL* h = easy.get();

  char error_buffer[CURL_ERROR_SIZE] = {0};
  Transfer transfer{&request, {}, false, h};
  std::unique_ptr<curl_slist, ListFree> headers;
  std::unique_ptr<curl_slist, ListFree> resolve;
  // curl_slist_append returns the list's head, or null and the list unchanged; release comes
  // before reset because resetting to the same head would otherwise free it.
  auto add = [](std::unique_ptr<curl_slist, ListFree>& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown) {
      (void)list.release();
      list.reset(grown);
    }
    return grown != nullptr;
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's spelling of a header with an empty value.
    if (!add(headers, value.empty() ? name + ";" : name + ": " + value)) return fail("out of memory");
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  if (!add(headers, "Expect:")) return fail("out of memory");
  for (const PinnedHost& pin : request.pinned) {
    std::string entry = pin.host + ":" + std::to_string(pin.port) + ":";
    for (std::size_t i = 0; i < pin.addresses.size(); ++i) {
      const std::string& a = pin.addresses[i];
      entry += (i ? "," : "") + (a.find(':') != std::string::npos ? "[" + a + "]" : a);
    }
    if (!add(resolve, entry)) return fail("out of memory");
  }

  // The buffer and both lists live in this scope, so they outlast curl_easy_perform.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps curl from using signals, such as for name-lookup timeouts, which a multithreaded process
  // cannot rely on.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A 3xx answer is returned as it is, with its Location header.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeouts.total.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.empty() ? kDefaultUserAgent : request.user_agent.c_str());
  // An empty string asks for every encoding curl supports and decodes the body before on_body sees
  // it.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    // Clearing CAPATH leaves the file's authorities as the only ones trusted.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  // An empty proxy string turns proxies off, including those named in the environment.
  if (request.no_proxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
  if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &request);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  }
  // GET without a body uses HTTPGET, HEAD uses NOBODY, and POST with a body relies on POSTFIELDS;
  // anything else, such as PUT, or GET with a body, sends its verb through CUSTOMREQUEST.
  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (!(request.method == "POST" && request.body)) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code = curl_easy_perform(h);
  // A write error that a callback caused on purpose counts as a truncated success.
  if (code == CURLE_WRITE_ERROR && transfer.response.truncated) code = CURLE_OK;
  if (code != CURLE_OK) {
    // saw_status tells whether a status line arrived before the failure.
    if (answered) *answered = transfer.saw_status;
    return fail(error_text(code, error_buffer));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return std::move(transfer.response);
}

namespace {

// At `i`: how many bytes the UTF-8 sequence its lead byte announces holds (1 for ASCII, 0 for
// a byte that leads none), and how many of them, from the lead on, are valid so far.
struct Utf8Sequence {
  std::size_t length = 0;
  std::size_t valid = 0;
};

// Requires i < n. C0, C1 and F5 to FF lead nothing; E0, ED, F0 and F4 narrow the second byte to
// rule out overlong forms, surrogates and values above U+10FFFF.
Utf8Sequence utf8_sequence_at(const unsigned char* s, std::size_t n, std::size_t i) {
  const unsigned char c = s[i];
  if (c < 0x80) return {1, 1};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  std::size_t valid = 1;
  // Stopping at n makes a sequence cut off by the end of input report valid below length, as with
  // E2 82 at the end: length 3, valid 2.
  while (valid < length && i + valid < n) {
    const unsigned char next = s[i + valid];
    const unsigned char lo = valid == 1 ? low : 0x80, hi = valid == 1 ? high : 0xBF;
    if (next < lo || next > hi) break;
    ++valid;
  }
  return {length, valid};
}

}  // namespace

// Bytes E2 82 41 give one U+FFFD for the two-byte prefix, then 'A'; a lone 80 has valid 0, so max
// advances one byte and emits one U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const Utf8Sequence sequence = utf8_sequence_at(s, n, i);
    if (sequence.length && sequence.valid == sequence.length) {
      out.append(bytes.substr(i, sequence.length));
      i += sequence.length;
    } else {
      // The longest prefix of a valid sequence (at least one byte) becomes one U+FFFD.
      out.append("\xEF\xBF\xBD");
      i += std::max<std::size_t>(sequence.valid, 1);
    }
  }
  return out;
}

// Stops at the first invalid or cut-off sequence; empty input is valid.
bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = utf8_sequence_at(s, text.size(), i);
    if (sequence.length == 0 || sequence.valid < sequence.length) return false;
    i += sequence.length;
  }
  return true;
}

}  // namespace workers::http
