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
