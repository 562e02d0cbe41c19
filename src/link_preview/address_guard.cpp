#include "link_preview/address_guard.h"

#include <arpa/inet.h>

#include <cstring>

namespace workers::link_preview {
namespace {

bool is_public_v4(const uint8_t* v4) {
  const unsigned a = v4[0], b = v4[1], c = v4[2];
  if (a == 0 || a == 10 || a == 127) return false;
  if (a == 100 && b >= 64 && b <= 127) return false;  // shared address space (carrier NAT)
  if (a == 169 && b == 254) return false;             // link-local, cloud metadata
  if (a == 172 && b >= 16 && b <= 31) return false;
  if (a == 192 && b == 0 && (c == 0 || c == 2)) return false;  // protocol assignments, documentation
  if (a == 192 && b == 168) return false;
  if (a == 198 && (b == 18 || b == 19)) return false;  // benchmarking networks
  if (a == 198 && b == 51 && c == 100) return false;
  if (a == 203 && b == 0 && c == 113) return false;
  if (a >= 224 && a <= 239) return false;
  if (a == 255 && b == 255 && c == 255 && v4[3] == 255) return false;
  return true;
}

bool all_zero(const uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

std::optional<IpAddress> parse_ip(std::string_view text) {
  std::string copy(text);
  IpAddress address;
  if (::inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) return address;
  address.v6 = true;
  if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) return address;
  return std::nullopt;
}

std::string ip_text(const IpAddress& address) {
  char buffer[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), buffer, sizeof buffer);
  return buffer;
}

bool is_public_address(const IpAddress& address) {
  const uint8_t* b = address.bytes.data();
  if (!address.v6) return is_public_v4(b);

  const unsigned group0 = static_cast<unsigned>(b[0]) << 8 | b[1];
  // ::ffff:a.b.c.d is the IPv4 address itself.
  if (all_zero(b, 10) && b[10] == 0xff && b[11] == 0xff) return is_public_v4(b + 12);
  // ::, ::1 and the deprecated IPv4-compatible ::a.b.c.d, which some stacks still route.
  if (all_zero(b, 12)) return false;
  if ((group0 & 0xfe00) == 0xfc00) return false;  // unique local
  if ((group0 & 0xffc0) == 0xfe80) return false;  // link-local
  if ((group0 & 0xffc0) == 0xfec0) return false;  // site-local, deprecated but routable inside sites
  if (group0 >= 0xff00) return false;             // multicast
  // Translators and tunnels reach the IPv4 address they carry: judge that one. Both
  // translation prefixes are used as /96s, with the IPv4 address in the last four bytes.
  static constexpr uint8_t kNat64[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  static constexpr uint8_t kLocalNat64[6] = {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01};
  if (std::memcmp(b, kNat64, sizeof kNat64) == 0 || std::memcmp(b, kLocalNat64, sizeof kLocalNat64) == 0) {
    return is_public_v4(b + 12);
  }
  if (group0 == 0x2002) return is_public_v4(b + 2);  // 6to4
  return true;
}

}  // namespace workers::link_preview
