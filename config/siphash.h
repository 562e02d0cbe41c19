// SipHash in the reference's 128-bit output mode. Header-only: the asset-table
// generator and the running program must hash keys with the very same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace workers::config {

struct Hash128 {
  uint64_t h1 = 0;  // first output word
  uint64_t h2 = 0;  // second output word
};

namespace siphash_detail {

constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

inline uint64_t load_le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}


// The message words and the final length-tagged word, the same in both output modes.
template <int CompressionRounds>
void absorb(State& s, const void* data, std::size_t size) {
  const auto* in = static_cast<const unsigned char*>(data);
  const std::size_t whole = size - size % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    uint64_t m = load_le64(in + i);
    s.v3 ^= m;
    for (int r = 0; r < CompressionRounds; ++r) s.round();
    s.v0 ^= m;
  }
  uint64_t last = uint64_t(size & 0xff) << 56;
  for (std::size_t i = 0; i < size % 8; ++i) last |= uint64_t(in[whole + i]) << (8 * i);
  s.v3 ^= last;
  for (int r = 0; r < CompressionRounds; ++r) s.round();
  s.v0 ^= last;
}

}  // namespace siphash_detail

// SipHash-c-d over `data`, with the 128-bit finalisation of the reference
// (0xee into v1 at the start and into v2 at the end, 0xdd before the second word).
template <int CompressionRounds, int FinalRounds>
Hash128 siphash128(const void* data, std::size_t size, uint64_t k0, uint64_t k1) {
  using namespace siphash_detail;
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee;
  absorb<CompressionRounds>(s, data, size);

  s.v2 ^= 0xee;
  for (int r = 0; r < FinalRounds; ++r) s.round();
  Hash128 out;
  out.h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  for (int r = 0; r < FinalRounds; ++r) s.round();
  out.h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return out;
}

// The 64-bit output mode; only the test of the round code against published vectors uses it.
template <int CompressionRounds, int FinalRounds>
uint64_t siphash64(const void* data, std::size_t size, uint64_t k0, uint64_t k1) {
  using namespace siphash_detail;
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  absorb<CompressionRounds>(s, data, size);
  s.v2 ^= 0xff;
  for (int r = 0; r < FinalRounds; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The hash of a perfect-hash-map key: SipHash-1-3, 128-bit, keys (0, hash_key).
inline Hash128 phf_hash(std::string_view key, uint64_t hash_key) {
  return siphash128<1, 3>(key.data(), key.size(), 0, hash_key);
}

struct PhfHashParts {
  uint32_t g;   // chooses the bucket
  uint32_t f1;  // multiplies d1
  uint32_t f2;  // added to the slot
};

inline PhfHashParts phf_split(const Hash128& h) {
  return {uint32_t(h.h1 >> 32), uint32_t(h.h1), uint32_t(h.h2)};
}

// The slot of a key whose bucket has the displacement pair (d1, d2), in a map of n entries.
inline uint32_t phf_slot(const PhfHashParts& p, uint32_t d1, uint32_t d2, uint32_t n) {
  return uint32_t(d2 + p.f1 * d1 + p.f2) % n;
}

}  // namespace workers::config
