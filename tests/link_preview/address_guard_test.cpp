// The preview guard as one table: every refused range, its neighbours that pass, and the
// IPv6 forms that carry an IPv4 address.
#include <gtest/gtest.h>

#include "link_preview/address_guard.h"

namespace workers::link_preview {
namespace {

TEST(AddressGuard, PublicAndRefusedAddresses) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      {"0.1.2.3", false},        {"10.0.0.1", false},        {"100.64.0.1", false},    {"100.127.255.255", false},
      {"100.128.0.1", true},     {"100.63.255.255", true},   {"127.0.0.1", false},     {"127.255.255.254", false},
      {"169.254.169.254", false}, {"169.253.0.1", true},     {"172.16.0.1", false},    {"172.31.255.255", false},
      {"172.32.0.1", true},      {"172.15.0.1", true},       {"192.0.2.1", false},     {"192.0.0.8", false},
      {"192.0.1.1", true},       {"192.168.1.1", false},     {"198.18.0.1", false},    {"198.19.255.255", false},
      {"198.20.0.1", true},      {"198.51.100.7", false},    {"203.0.113.9", false},   {"224.0.0.1", false},
      {"239.255.255.255", false}, {"240.0.0.1", true},       {"255.255.255.254", true}, {"255.255.255.255", false},
      {"8.8.8.8", true},         {"93.184.216.34", true},
      {"::", false},             {"::1", false},             {"::2", false},           {"::127.0.0.1", false},
      {"::8.8.8.8", false},      {"::ffff:10.0.0.1", false}, {"::ffff:8.8.8.8", true},  {"fc00::1", false},
      {"fdff::1", false},        {"fe80::1", false},         {"febf::1", false},       {"fec0::1", false},
      {"feff::1", false},        {"ff02::1", false},         {"2001:db8::1", true},    {"2606:4700::1111", true},
      {"64:ff9b::7f00:1", false}, {"64:ff9b::808:808", true}, {"64:ff9b:1::a00:1", false},
      {"64:ff9b:1::808:808", true},
      {"2002:c0a8:101::1", false}, {"2002:808:808::1", true},
  };
  for (const Case& c : cases) {
    // Names the failing address in any assertion message, since every row runs in the same test.
    SCOPED_TRACE(c.address);
    auto parsed = parse_ip(c.address);
    // Stops the loop when parse_ip cannot read a row, so no verdict is taken from a failed parse.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(is_public_address(*parsed), c.is_public);
  }
}

// ip_text prints IPv6 in compressed form ("0:0:0:0:0:0:0:1" gives "::1") and keeps a mapped IPv4
// tail dotted. parse_ip accepts only bare literals: brackets, names and the short form 127.1 are
// all refused.
TEST(AddressGuard, AddressTexts) {
  EXPECT_EQ(ip_text(*parse_ip("::ffff:10.0.0.1")), "::ffff:10.0.0.1");
  EXPECT_EQ(ip_text(*parse_ip("0:0:0:0:0:0:0:1")), "::1");
  EXPECT_EQ(ip_text(*parse_ip("127.0.0.1")), "127.0.0.1");
  EXPECT_FALSE(parse_ip("[::1]"));
  EXPECT_FALSE(parse_ip("localhost"));
  EXPECT_FALSE(parse_ip("127.1"));
}

}  // namespace
}  // namespace workers::link_preview
