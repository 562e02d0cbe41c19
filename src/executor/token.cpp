#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "executor/executor.h"

namespace workers::executor {
namespace {

void random_bytes(unsigned char* out, size_t size) {
  while (size > 0) {
    ssize_t got = ::getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // A guessable token would let any local program drive the backend.
      std::fputs("[workers] the system random source failed\n", stderr);
      std::abort();
    }
    out += got;
    size -= static_cast<size_t>(got);
  }
}

std::string uuid_v4_hex() {
  unsigned char bytes[16];
  random_bytes(bytes, sizeof bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
  }
  return text;
}

}  // namespace

std::string init_backend_token() { return uuid_v4_hex() + uuid_v4_hex(); }

const std::string& backend_token() {
  // A function-local static is initialised exactly once, even when several threads ask first.
  static const std::string token = init_backend_token();
  return token;
}

}  // namespace workers::executor
