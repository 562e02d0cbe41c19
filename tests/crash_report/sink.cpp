/*
 * Stands in for the crash-report service's endpoint: a small HTTP server on a loopback port the
 * system picks, plus readers for what was sent to it. The constructor binds and starts a
 * background thread that polls the listener every 50 ms. For each connection in turn, that thread
 * reads one request up to its Content-Length, records it under mutex_ and wakes wait_for, then
 * replies with the status from set_status and a {} body. The destructor sets stopping_ and joins
 * the thread before closing the listener. parse_envelope and items_of turn the recorded bodies
 * into typed items for assertions.
 */
#include "sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace workers::crash_report::testing {

// Port 0 lets the system choose a free port, and getsockname then reads which one it gave, for
// dsn() to use. The thread starts last, once listener_ and port_ are set, because serve reads
// both.
Sink::Sink() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  // A failed socket call leaves listener_ negative; the short-circuit keeps bind and listen from
  // running on it, and any of the three failures throws.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0) {
    throw std::runtime_error("sink: cannot listen");
  }
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// serve checks stopping_ after each poll of at most 50 ms, so the join waits about that long plus
// any request already being handled.
Sink::~Sink() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::string Sink::dsn(const std::string& project) const {
  return std::string("http://") + kTestKey + "@127.0.0.1:" + std::to_string(port_) + "/" + project;
}

// Returns a copy, so the caller can read it while the server thread keeps appending.
std::vector<SinkRequest> Sink::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// The predicate is checked under the lock first, so requests that arrived before the call count at
// once; the result is false if count is not reached within timeout.
bool Sink::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// The 50 ms poll timeout lets the loop notice stopping_ even when no connection arrives;
// connections are handled one after another on this thread.
void Sink::serve() {
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

// Reads until the blank line that ends the headers, then until the body holds content_length
// bytes. Five silent seconds, a closed peer or a read error drops the request without recording
// it. Content-Length is found by a case-insensitive search of the header block, and without it the
// body is taken as empty. For example, headers ending at offset 100 with Content-Length 20 need
// 124 bytes in data.
void Sink::handle(int fd) {
  std::string data;
  char buffer[4096];
  std::size_t header_end = std::string::npos;
  std::size_t content_length = 0;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) return;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    data.append(buffer, static_cast<std::size_t>(got));
    if (header_end == std::string::npos) {
      header_end = data.find("\r\n\r\n");
      if (header_end == std::string::npos) continue;
      std::string lower = data.substr(0, header_end);
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      auto at = lower.find("content-length:");
      // 15 is the length of "content-length:"; stoul skips the spaces before the digits.
      if (at != std::string::npos) content_length = std::stoul(lower.substr(at + 15));
    }
    if (data.size() >= header_end + 4 + content_length) break;
  }

  SinkRequest request;
  std::string head = data.substr(0, header_end);
  // The first line is method, target and version, and the target is taken as what lies between the
  // first and the last space.
  std::size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  auto space = request_line.find(' ');
  request.method = request_line.substr(0, space);
  request.target = request_line.substr(space + 1, request_line.rfind(' ') - space - 1);
  // Each later line is split at its first colon. Names are lower-cased so lookups match whatever
  // case the client sent, and leading spaces are cut from the value. A repeated header keeps its
  // last value.
  std::size_t from = line_end + 2;
  while (line_end != std::string::npos && from < head.size()) {
    line_end = head.find("\r\n", from);
    std::string line = head.substr(from, line_end == std::string::npos ? std::string::npos : line_end - from);
    from = line_end + 2;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request.headers[name] = value;
  }
  request.body = data.substr(header_end + 4, content_length);

  // Recorded before the answer goes out: once the client has its answer, a test may look.
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  arrived_.notify_all();
  // The status line carries the configured code with a fixed reason word. Connection: close
  // matches serve closing the socket after each request, and MSG_NOSIGNAL keeps a client that
  // already hung up from raising SIGPIPE in the test process.
  std::string reply = "HTTP/1.1 " + std::to_string(status_.load()) +
                      " Answer\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

// The first line is the envelope header. Each item follows as a header line and then its payload.
// With a length field, the payload is exactly that many bytes and must be followed by a newline or
// the end of the body; without one, it runs to the next newline. A newline at the very end of the
// body stops the loop without reading another item.
Envelope parse_envelope(const std::string& body) {
  Envelope envelope;
  std::size_t at = body.find('\n');
  envelope.header = nlohmann::json::parse(body.substr(0, at));
  while (at != std::string::npos && at + 1 < body.size()) {
    std::size_t header_end = body.find('\n', at + 1);
    if (header_end == std::string::npos) throw std::runtime_error("item header without payload");
    Item item;
    item.header = nlohmann::json::parse(body.substr(at + 1, header_end - at - 1));
    item.type = item.header.at("type").get<std::string>();
    std::string payload;
    if (item.header.contains("length")) {
      std::size_t length = item.header["length"].get<std::size_t>();
      payload = body.substr(header_end + 1, length);
      if (payload.size() != length) throw std::runtime_error("payload shorter than its length");
      at = header_end + 1 + length;
      if (at < body.size() && body[at] != '\n') throw std::runtime_error("payload longer than its length");
    } else {
      at = body.find('\n', header_end + 1);
      payload = body.substr(header_end + 1, at == std::string::npos ? std::string::npos : at - header_end - 1);
    }
    item.payload = nlohmann::json::parse(payload);
    envelope.items.push_back(std::move(item));
  }
  return envelope;
}

// Each recorded body is parsed as an envelope, so any request that is not one throws from here.
std::vector<Item> items_of(const std::vector<SinkRequest>& requests, const std::string& type) {
  std::vector<Item> found;
  for (const auto& request : requests) {
    for (auto& item : parse_envelope(request.body).items) {
      if (item.type == type) found.push_back(std::move(item));
    }
  }
  return found;
}

}  // namespace workers::crash_report::testing
