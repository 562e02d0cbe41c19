/*
 * Serves scripted HTTPS answers on a loopback port. The constructor makes a self-signed
 * certificate with the openssl tool, loads it into an OpenSSL context, binds a listening socket
 * and starts an accept thread. Each accepted connection runs on its own thread that reads one
 * request head, logs its path and writes the answer scripted for that path. The answer table, the
 * request log and the release flag share one mutex, and a held answer sleeps on the condition
 * variable until release(). Any setup failure leaves listen_fd_ at -1, which ok() reports.
 */
#include "tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace workers::testing {

TlsServer::TlsServer(const std::filesystem::path& dir) : cert_(dir / "cert.pem"), key_(dir / "key.pem") {
  std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
                     " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key_.string() + "' -out '" + cert_.string() +
                     "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) return;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_file(ctx, cert_.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key_.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (ctx) SSL_CTX_free(ctx);
    return;
  }
  ctx_ = ctx;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The address's port is left at zero, so the kernel picks a free port; getsockname reads the
  // chosen one back for url().
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  port_ = ntohs(addr.sin_port);
  listen_fd_ = fd;
  // listen_fd_ and ctx_ are set before the thread starts, because serve() and handle() read them
  // without the lock.
  thread_ = std::thread([this] { serve(); });
}

TlsServer::~TlsServer() {
  // Held connections are released first so they can finish; shutdown makes the blocked accept4
  // fail so serve() returns; the accept thread is joined before the connection threads because it
  // is the one appending to connections_; only then are the socket closed and the context freed.
  stopping_ = true;
  release();
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  for (auto& connection : connections_) connection.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsServer::answer(const std::string& path, TlsAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

std::vector<std::string> TlsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TlsServer::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  released_changed_.notify_all();
}

void TlsServer::serve() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Any accept failure, including the one the destructor's shutdown causes, ends the loop.
    if (fd < 0) return;
    connections_.emplace_back([this, fd] {
      handle(fd);
      ::close(fd);
    });
  }
}

void TlsServer::handle(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  std::string request;
  char buf[4096];
  // Reads only until the blank line that ends the head, and never reads a body; a closed or failed
  // read leaves whatever arrived.
  while (request.find("\r\n\r\n") == std::string::npos) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  auto first_space = request.find(' ');
  auto second_space = request.find(' ', first_space + 1);
  // The path is the text between the first two spaces, so "GET /feed.json HTTP/1.1" gives
  // "/feed.json"; a request with no space gives an empty path.
  std::string path = first_space == std::string::npos ? "" : request.substr(first_space + 1, second_space - first_space - 1);
  // Unscripted paths answer 404 "not found", yet are still logged below.
  TlsAnswer answer{404, {}, "not found"};
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(path);
    if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
  }
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\nConnection: close\r\n";
  // short_by is added to the announced length, so with a 100-byte body and short_by 100 the client
  // expects 200 bytes and then sees the connection close.
  head += "Content-Length: " + std::to_string(answer.body.size() + answer.short_by) + "\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  std::string all = head + answer.body;
  // The hold point counts from the start of the whole response: an 80-byte head and hold_at 10
  // stop writing at byte 90. A hold_at of 0, or one not below the body size, holds nothing.
  const std::size_t hold = answer.hold_at > 0 && answer.hold_at < answer.body.size() ? head.size() + answer.hold_at : 0;
  std::size_t sent = 0;
  while (sent < all.size()) {
    if (sent == hold && hold > 0) {
      std::unique_lock lock(mutex_);
      released_changed_.wait(lock, [&] { return released_; });
    }
    // Before the hold point a write ends there, so the wait above happens exactly at it; each
    // write is capped at 16384 bytes.
    std::size_t end = sent < hold ? hold : all.size();
    int n = SSL_write(ssl, all.data() + sent, static_cast<int>(std::min<std::size_t>(end - sent, 16384)));
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
}

}  // namespace workers::testing
