// SipHash with a chosen number of compression and finalisation rounds.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// SipHash-c-d of `data` under the 128-bit `key` (little-endian halves k0, k1).
uint64_t siphash(int c_rounds, int d_rounds, const std::array<uint8_t, 16>& key, std::string_view data);

// SipHash-1-3 with a zero key.
inline uint64_t siphash13_zero(std::string_view data) { return siphash(1, 3, {}, data); }
