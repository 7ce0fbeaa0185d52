/*
 * Decodes UTF-8 one sequence at a time and rejects anything but the shortest well-formed encoding
 * of a scalar value; valid walks a string with decode and fails at its first rejected sequence.
 */
#include "context/utf8.hpp"

namespace ctx::utf8 {

std::optional<Decoded> decode(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t len = 0;
  if ((b0 & 0xE0) == 0xC0) len = 2;
  else if ((b0 & 0xF0) == 0xE0) len = 3;
  else if ((b0 & 0xF8) == 0xF0) len = 4;
  else return std::nullopt;
  if (len > s.size() - i) return std::nullopt;
  // The lead byte keeps 7 minus len payload bits: for len 2, 0x7F >> 2 is 0x1F, the five x bits of
  // 110xxxxx.
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The shortest form only: each length has its smallest value.
  static constexpr char32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, len};
}

bool valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode(s, i);
    if (!d) return false;
    i += d->length;
  }
  return true;
}

}  // namespace ctx::utf8
