/*
 * Checks siphash64 and siphash128 against fixed expected outputs for a key and message made of
 * counting bytes. It then checks how phf_split cuts a 128-bit hash into three 32-bit parts and how
 * phf_slot combines them into a slot index.
 */
#include "config/siphash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace workers::config {
namespace {

// The reference vectors use the key 00 01 .. 0f and the message 00 01 .. (n-1).
constexpr uint64_t kK0 = 0x0706050403020100ULL;
constexpr uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

// Builds the 64-byte message 00 01 .. 3f once, and each case hashes only its first `length` bytes,
// so one buffer serves every length.
std::array<uint8_t, 64> message() {
  std::array<uint8_t, 64> m{};
  for (int i = 0; i < 64; ++i) m[i] = uint8_t(i);
  return m;
}

// Reads eight bytes as a little-endian integer. The loop starts at p[7] and shifts left, so p[0]
// ends in the lowest byte: bytes 01 00 00 00 00 00 00 00 give 1.
uint64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

TEST(SipHash, MatchesTheReference64BitVectors) {
  const auto m = message();
  struct Case { std::size_t length; uint64_t expected; };
  for (const Case& c : {Case{0, 0x726fdb47dd0e0e31ULL}, Case{1, 0x74f839c593dc67fdULL},
                        Case{8, 0x93f5f5799a932462ULL}, Case{15, 0xa129ca6149be45e5ULL}}) {
    EXPECT_EQ((siphash64<2, 4>(m.data(), c.length, kK0, kK1)), c.expected) << "length " << c.length;
  }
  // One compression round and three finalisation rounds, zero keys, empty input.
  EXPECT_EQ((siphash64<1, 3>("", 0, 0, 0)), 0xd1fba762150c532cULL);
}

TEST(SipHash, MatchesTheReference128BitVectors) {
  const auto m = message();
  struct Case { std::size_t length; std::array<uint8_t, 16> expected; };
  const Case cases[] = {
      {0, {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93}},
      {1, {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45}},
      {63, {0x51, 0x50, 0xd1, 0x77, 0x2f, 0x50, 0x83, 0x4a, 0x50, 0x3e, 0x06, 0x9a, 0x97, 0x3f, 0xbd, 0x7c}},
  };
  for (const auto& c : cases) {
    const Hash128 h = siphash128<2, 4>(m.data(), c.length, kK0, kK1);
    // The 16 expected bytes split into two little-endian halves: the first eight must equal h1 and
    // the last eight h2.
    EXPECT_EQ(h.h1, le64(c.expected.data())) << "length " << c.length;
    EXPECT_EQ(h.h2, le64(c.expected.data() + 8)) << "length " << c.length;
  }
}

TEST(SipHash, SplitsTheHashIntoBucketAndSlotParts) {
  // The expectations fix the layout: g is the high 32 bits of h1, f1 the low 32 bits of h1, and f2
  // the low 32 bits of h2.
  const PhfHashParts p = phf_split(Hash128{0x1122334455667788ULL, 0x99aabbccddeeff00ULL});
  EXPECT_EQ(p.g, 0x11223344u);
  EXPECT_EQ(p.f1, 0x55667788u);
  EXPECT_EQ(p.f2, 0xddeeff00u);
  // (d2 + f1 * d1 + f2) wraps at 2^32 before the modulo.
  EXPECT_EQ(phf_slot({0, 0xffffffffu, 1}, 1, 0, 7), 0u);
  // With d1 = 2 and d2 = 5, the sum is 5 + 3 * 2 + 4 = 15, and 15 % 7 = 1.
  EXPECT_EQ(phf_slot({0, 3, 4}, 2, 5, 7), (5u + 6u + 4u) % 7u);
}

}  // namespace
}  // namespace workers::config
