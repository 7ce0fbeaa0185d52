/*
 * Computes SipHash over a byte string. The key is mixed into the standard initial constants, and
 * each 8-byte little-endian block is compressed. A final block carries the tail and the length,
 * and finalisation rounds follow.
 */
#include "notify/siphash.hpp"

namespace {

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

uint64_t load_le(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

struct State {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(uint64_t m, int rounds) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= m;
  }
};

}  // namespace

uint64_t siphash(int c_rounds, int d_rounds, const std::array<uint8_t, 16>& key, std::string_view data) {
  const uint64_t k0 = load_le(key.data(), 8);
  const uint64_t k1 = load_le(key.data() + 8, 8);
  State s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
          k1 ^ 0x7465646279746573ull};
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  const size_t n = data.size();
  // For 13 bytes, whole is 8: one full block, then a last block of 5 bytes with 13 in its top
  // byte. For 8 bytes, the last block holds only 8 << 56.
  const size_t whole = n - n % 8;
  for (size_t i = 0; i < whole; i += 8) s.compress(load_le(p + i, 8), c_rounds);
  // The last block: the remaining bytes and the length's low byte on top.
  s.compress(load_le(p + whole, n - whole) | (static_cast<uint64_t>(n & 0xFF) << 56), c_rounds);
  // Marks the start of finalisation before the d rounds.
  s.v2 ^= 0xFF;
  for (int i = 0; i < d_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}
