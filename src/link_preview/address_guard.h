// Which addresses a link preview may contact: public internet addresses only, so a page
// can never make the program reach the loopback, the local network or cloud metadata.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace workers::link_preview {

struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first four
  bool operator==(const IpAddress&) const = default;
};

// An IP literal without brackets; none when the text is no address.
std::optional<IpAddress> parse_ip(std::string_view text);
// Dotted decimal, or IPv6 in its compressed form (an IPv4-mapped one as ::ffff:a.b.c.d).
std::string ip_text(const IpAddress& address);

bool is_public_address(const IpAddress& address);

}  // namespace workers::link_preview
