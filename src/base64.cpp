/*
 * Decodes strict Base64 in two passes. The first checks every byte, the padding length and the
 * unused bits of the last symbol; only then does the second fold the symbols six bits at a time
 * into bytes. The strict entry point trims white space first, but only when the text is valid
 * UTF-8.
 */
#include "base64.hpp"

#include "text_util.hpp"

#include <array>

namespace {

// Maps each alphabet byte to its six-bit value and every other byte, "=" included, to -1.
constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> v{};
  v.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return v;
}();

std::string symbol_error(const char* what, unsigned char byte, size_t offset) {
  return std::string(what) + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

plat::Result<std::string> base64_decode_strict(std::string_view text) {
  // Text that is not UTF-8 cannot be Base64 anyway; it is checked untrimmed.
  return base64_decode_exact(valid_utf8(text) ? trim_unicode_space(text) : text);
}

plat::Result<std::string> base64_decode_exact(std::string_view s) {
  // Symbols run up to the first "="; only "=" may follow it.
  size_t symbols = s.find('=');
  if (symbols == std::string_view::npos) symbols = s.size();
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const bool ok = i < symbols ? kValues[b] >= 0 : b == '=';
    if (!ok) return plat::Error{symbol_error("Invalid symbol ", i < symbols ? b : '=', i < symbols ? i : symbols)};
  }
  const size_t rest = symbols % 4;
  if (rest == 1) return plat::Error{"Invalid input length: " + std::to_string(symbols)};
  // One leftover symbol holds 6 bits, too few for a byte. Two leftover symbols need "==" and three
  // need "=", so "QQ" fails with "Invalid padding" while "QQ==" decodes to "A".
  if (s.size() - symbols != (4 - rest) % 4) return plat::Error{"Invalid padding"};
  if (rest != 0) {
    // The bits of the last symbol that fall outside the last byte must be zero.
    const auto last = static_cast<unsigned char>(s[symbols - 1]);
    // Two symbols carry 12 bits for one byte, leaving the low 4 bits of the last symbol unused;
    // three carry 18 bits for two bytes, leaving 2.
    const int unused = rest == 2 ? 0x0F : 0x03;
    if (kValues[last] & unused) return plat::Error{symbol_error("Invalid last symbol ", last, symbols - 1)};
  }
  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < symbols; ++i) {
    // Unsigned shifts drop the oldest bits, and only the newest bits+8 bits are ever read.
    acc = (acc << 6) | static_cast<uint32_t>(kValues[static_cast<unsigned char>(s[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}
