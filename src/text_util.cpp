#include "text_util.hpp"

#include "context/utf8.hpp"

#include <optional>

namespace {

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The white-space code point at `i`, and its length; none for anything else.
std::optional<size_t> space_at(std::string_view s, size_t i) {
  const auto d = ctx::utf8::decode(s, i);
  if (!d || !is_space(d->code_point)) return std::nullopt;
  return d->length;
}

}  // namespace

bool valid_utf8(std::string_view s) { return ctx::utf8::valid(s); }

std::string_view trim_unicode_space(std::string_view s) {
  // Leading.
  size_t start = 0;
  while (start < s.size()) {
    const auto len = space_at(s, start);
    if (!len) break;
    start += *len;
  }
  s.remove_prefix(start);
  // Trailing: step back to the start of the last code point each time.
  while (!s.empty()) {
    size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    if (!space_at(s, i)) break;
    s.remove_suffix(s.size() - i);
  }
  return s;
}

std::optional<Utf8Fault> utf8_fault(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // The lead byte fixes the length and the range of the second byte.
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if (b == 0xED) len = 3, hi = 0x9F;  // no surrogates
    else if (b >= 0xE1 && b <= 0xEF) len = 3;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (b == 0xF4) len = 4, hi = 0x8F;  // nothing above U+10FFFF
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else return Utf8Fault{i, 1};
    for (size_t k = 1; k < len; ++k) {
      if (i + k >= s.size()) return Utf8Fault{i, 0};
      const auto c = static_cast<unsigned char>(s[i + k]);
      const bool ok = k == 1 ? (c >= lo && c <= hi) : (c & 0xC0) == 0x80;
      if (!ok) return Utf8Fault{i, k};
    }
    i += len;
  }
  return std::nullopt;
}
